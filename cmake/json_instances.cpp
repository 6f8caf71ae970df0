// The one copy of the JSON classes declared in json_instances.h, which
// every test unit sees through the test tree's precompiled header.
#include "json_instances.h"

#define TESSVAR_JSON_INSTANCE(...) template class __VA_ARGS__;
TESSVAR_JSON_INSTANCES(TESSVAR_JSON_INSTANCE)
