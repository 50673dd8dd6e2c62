// The switch-chip RPC client: every chip operation of the SDK modules, the transport and the log formatter.
#pragma once

#include "rtrpc/debug.hpp"
#include "rtrpc/l2.hpp"
#include "rtrpc/mirror.hpp"
#include "rtrpc/phy.hpp"
#include "rtrpc/port.hpp"
#include "rtrpc/result.hpp"
#include "rtrpc/rt_log.hpp"
#include "rtrpc/switch.hpp"
#include "rtrpc/transport.hpp"
#include "rtrpc/trunk.hpp"
