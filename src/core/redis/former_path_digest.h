// Installed as core/digest/redis/digest.h, where the Redis digest's header
// lived before the Redis digest became a library folder of its own: programs
// written against that path keep building. New code includes
// "core/redis/digest.h".
#pragma once

#include "core/redis/digest.h"
