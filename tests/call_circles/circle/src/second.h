// The other half: it calls back through a helper of its own.
#pragma once

void Second_Half(int steps);
