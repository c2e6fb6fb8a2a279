// coolboard-status's outputs, each the whole board on standard output: a
// person's text (status_person.cpp), one JSON object (status_json.cpp) and
// Prometheus textfile metrics (status_prometheus.cpp); and for a look not
// taken, a JSON object and metrics that say why.
#pragma once

#include "status_verdict.h"

void Print_For_Person(const Board_Look &look);

void Print_Json(const Board_Look &look);
void Print_Json_Not_Looked(const char *reason);

void Print_Prometheus(const Board_Look &look);
void Print_Prometheus_Not_Looked(const char *reason);
