// Half of a circle of calls, for check-call-circles.sh's own test.
#pragma once

void First_Half(int steps);
