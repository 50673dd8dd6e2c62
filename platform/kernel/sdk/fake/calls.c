/* The fake SDK's call record, its scripts, its fixtures and its log. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <linux/mutex.h>
#include <common/debug/rt_log.h>

#include "kh.h"
#include "sdk_fake.h"

struct script {
	const char *name;
	unsigned int remaining;
	int32 code;
};

#define MAX_SCRIPTS 64

static struct sdk_fake_call *calls;
static size_t call_count;
static size_t call_capacity;
static struct script scripts[MAX_SCRIPTS];
static size_t script_count;

struct mutex phy_mutex = __MUTEX_INITIALIZER(phy_mutex);
uint32 log_initMsgEn;
uint32 log_initErrEn;
int32 sdk_fake_rt_log_result;

hwp_hwProfile_t sdk_fake_hw_profile;
hwp_hwProfile_t *hwp_myHwProfile = &sdk_fake_hw_profile;
rt_hwDescp_t sdk_fake_hw_descp;
rt_portDescp_t sdk_fake_port_descp[RTK_MAX_NUM_OF_PORTS];
rt_portDescp_t portDescpEmpty;
rt_unitMap_t unitMapStruct[RTK_MAX_NUM_OF_UNIT];
struct sdk_fake_chip sdk_fake_chip;

/* The 28-port device: ports 0 to 27 behind CPU port 28; three 8-port PHYs of type 15, one of type 22. */
static void fixtures_reset(void)
{
	static const rt_phyDescp_t phys[] = { { 15, 0 }, { 15, 8 }, { 15, 16 }, { 22, 24 } };
	rt_unitMap_t *map = &unitMapStruct[0];
	uint32 i, port;

	memset(unitMapStruct, 0, sizeof(unitMapStruct));
	memset(sdk_fake_port_descp, 0, sizeof(sdk_fake_port_descp));
	memset(&sdk_fake_hw_descp, 0, sizeof(sdk_fake_hw_descp));
	sdk_fake_hw_profile.identifier.name = "RTL9301_28PORT";
	sdk_fake_hw_profile.identifier.id = 9300022;
	sdk_fake_hw_profile.unit = 0;
	sdk_fake_hw_descp.port_num = 29;
	sdk_fake_hw_descp.phy_num = ARRAY_SIZE(phys);
	memcpy(sdk_fake_hw_descp.phy, phys, sizeof(phys));
	map->min_port = 0;
	map->max_port = 28;
	map->cpu_port = 28;
	map->hwDescp = &sdk_fake_hw_descp;
	for (port = 0; port < RTK_MAX_NUM_OF_PORTS; port++)
		map->portDescp[port] = &portDescpEmpty;
	for (port = 0; port <= 28; port++) {
		sdk_fake_port_descp[port].mac_id = (uint8)port;
		map->portDescp[port] = &sdk_fake_port_descp[port];
		map->ptpPhyPort[port] = port;
	}
	/* the CPU port is no front port */
	sdk_fake_port_descp[28].attr = 0x08;
	for (i = 0; i < ARRAY_SIZE(phys); i++)
		for (port = phys[i].mac_id; port < phys[i].mac_id + (phys[i].chip == 22 ? 4 : 8); port++)
			map->phyType[port] = phys[i].chip;
}

static void chip_reset(void)
{
	static const rtk_mac_t mac = { { 0x00, 0xe0, 0x4c, 0x93, 0x00, 0x01 } };
	uint32 port;

	memset(&sdk_fake_chip, 0, sizeof(sdk_fake_chip));
	sdk_fake_chip.mgmt_mac = mac;
	for (port = 0; port < RTK_MAX_NUM_OF_PORTS; port++) {
		sdk_fake_chip.port[port].link = PORT_LINKDOWN;
		sdk_fake_chip.port[port].speed = PORT_SPEED_1000M;
		sdk_fake_chip.port[port].duplex = PORT_FULL_DUPLEX;
		sdk_fake_chip.port[port].autoneg = ENABLED;
	}
}

void sdk_fake_clear_calls(void)
{
	free(calls);
	calls = NULL;
	call_count = 0;
	call_capacity = 0;
}

void sdk_fake_reset(void)
{
	sdk_fake_clear_calls();
	script_count = 0;
	phy_mutex.held = 0;
	log_initMsgEn = 1;
	log_initErrEn = 1;
	sdk_fake_rt_log_result = 0;
	fixtures_reset();
	chip_reset();
}

static void sdk_reset(void)
{
	sdk_fake_reset();
}

/* Registrations are the module's to undo before it goes. */
static void sdk_leaks(char *buf, size_t size)
{
	if (sdk_fake_chip.link_monitor_count && !kh_module_loaded())
		kh_leak_append(buf, size, "sdk: %zu link monitor callbacks registered\n",
			       sdk_fake_chip.link_monitor_count);
}

KH_PART(sdk, sdk_reset, sdk_leaks)

void sdk_fake_script(const char *name, unsigned int nth, int32 code)
{
	if (script_count == MAX_SCRIPTS)
		abort();
	scripts[script_count].name = name;
	scripts[script_count].remaining = nth;
	scripts[script_count].code = code;
	script_count++;
}

/* The scripted result of this call of name, 0 when none applies; counts the call for every script. */
static int32 scripted_result(const char *name)
{
	int32 result = RT_ERR_OK;
	size_t i;

	for (i = 0; i < script_count; i++) {
		struct script *s = &scripts[i];

		if (strcmp(s->name, name) != 0)
			continue;
		if (s->remaining == 0) {
			if (result == RT_ERR_OK)
				result = s->code;
			continue;
		}
		if (--s->remaining == 0) {
			if (result == RT_ERR_OK)
				result = s->code;
			/* spent: never applies again */
			s->remaining = ~0u;
			s->name = "";
		}
	}
	return result;
}

int32 sdk_fake_record(const char *name, int nargs, ...)
{
	struct sdk_fake_call *call;
	va_list args;
	int i;

	if (nargs > SDK_FAKE_MAX_ARGS)
		abort();
	/* the SDK takes sleeping locks of its own on every call */
	kh_might_sleep(name);
	if (call_count == call_capacity) {
		call_capacity = call_capacity ? 2 * call_capacity : 256;
		calls = realloc(calls, call_capacity * sizeof(*calls));
	}
	call = &calls[call_count++];
	memset(call, 0, sizeof(*call));
	call->name = name;
	call->nargs = nargs;
	call->phy_mutex_held = mutex_is_locked(&phy_mutex) != 0;
	va_start(args, nargs);
	for (i = 0; i < nargs; i++)
		call->args[i] = va_arg(args, long long);
	va_end(args);
	return scripted_result(name);
}

size_t sdk_fake_call_count(void)
{
	return call_count;
}

const struct sdk_fake_call *sdk_fake_call_at(size_t i)
{
	return i < call_count ? &calls[i] : NULL;
}

const struct sdk_fake_call *sdk_fake_find(const char *name, size_t nth)
{
	size_t i;

	for (i = 0; i < call_count; i++)
		if (strcmp(calls[i].name, name) == 0 && nth-- == 0)
			return &calls[i];
	return NULL;
}

size_t sdk_fake_count_of(const char *name)
{
	size_t i, n = 0;

	for (i = 0; i < call_count; i++)
		if (strcmp(calls[i].name, name) == 0)
			n++;
	return n;
}

int32 rt_log(uint32 level, uint64 module, const char *format, ...)
{
	va_list args;

	sdk_fake_record("rt_log", 2, (long long)level, (long long)module);
	if (sdk_fake_rt_log_result)
		return sdk_fake_rt_log_result;
	va_start(args, format);
	kh_log_append((char)('0' + level), "rt_log", format, args);
	va_end(args);
	return 0;
}

const char *rt_error_numToStr(int32 err_num)
{
	switch (err_num) {
	case RT_ERR_OK:
		return "RT_ERR_OK";
	case RT_ERR_FAILED:
		return "RT_ERR_FAILED";
	case RT_ERR_INPUT:
		return "RT_ERR_INPUT";
	case RT_ERR_PORT_ID:
		return "RT_ERR_PORT_ID";
	case RT_ERR_NULL_POINTER:
		return "RT_ERR_NULL_POINTER";
	case RT_ERR_VLAN_EXIST:
		return "RT_ERR_VLAN_EXIST";
	case RT_ERR_VLAN_PORT_MBR_NOT_EXIST:
		return "RT_ERR_VLAN_PORT_MBR_NOT_EXIST";
	case RT_ERR_VLAN_PORT_MBR_EXIST:
		return "RT_ERR_VLAN_PORT_MBR_EXIST";
	case RT_ERR_L2_ENTRY_NOTFOUND:
		return "RT_ERR_L2_ENTRY_NOTFOUND";
	default:
		return "RT_ERR_UNKNOWN";
	}
}
