/* The fake chip operations: each records its call and, unless scripted to fail, does its work. */
#include <string.h>

#include <rtk/switch.h>
#include <rtk/port.h>
#include <rtk/vlan.h>
#include <rtk/l2.h>
#include <rtk/stp.h>
#include <rtk/trap.h>
#include <rtk/pie.h>
#include <rtk/acl.h>
#include <drv/nic/nic.h>

#include "kh.h"
#include "kh_internal.h"
#include "sdk_fake.h"

#define A(x) ((long long)(x))

static bool port_ok(rtk_port_t port)
{
	return port < RTK_MAX_NUM_OF_PORTS;
}

/* A MAC address as one number, first byte highest. */
static long long mac_value(const rtk_mac_t *mac)
{
	long long v = 0;
	int i;

	for (i = 0; i < ETHER_ADDR_LEN; i++)
		v = (v << 8) | mac->octet[i];
	return v;
}

int32 rtk_switch_mgmtMacAddr_get(uint32 unit, rtk_mac_t *pMac)
{
	int32 ret = sdk_fake_record("rtk_switch_mgmtMacAddr_get", 1, A(unit));

	if (ret == RT_ERR_OK)
		*pMac = sdk_fake_chip.mgmt_mac;
	return ret;
}

int32 rtk_port_adminEnable_set(uint32 unit, rtk_port_t port, rtk_enable_t enable)
{
	int32 ret = sdk_fake_record("rtk_port_adminEnable_set", 3, A(unit), A(port), A(enable));

	if (ret == RT_ERR_OK && !port_ok(port))
		return RT_ERR_PORT_ID;
	if (ret == RT_ERR_OK)
		sdk_fake_chip.port[port].admin = enable;
	return ret;
}

int32 rtk_port_linkMedia_get(uint32 unit, rtk_port_t port, rtk_port_linkStatus_t *pStatus,
			     rtk_port_media_t *pMedia)
{
	int32 ret = sdk_fake_record("rtk_port_linkMedia_get", 2, A(unit), A(port));

	if (ret == RT_ERR_OK && !port_ok(port))
		return RT_ERR_PORT_ID;
	if (ret == RT_ERR_OK) {
		*pStatus = sdk_fake_chip.port[port].link;
		*pMedia = sdk_fake_chip.port[port].media;
	}
	return ret;
}

/*
 * The link monitor keeps every registration, a callback registered twice twice, until it is unregistered;
 * it calls them from its own thread (process context) or, as the SDK does not promise which, from a
 * softirq (sdk_fake_chip.link_context).
 */
int32 rtk_port_linkMon_register(rtk_port_linkMon_callback_t linkMon_callback, void *pArg)
{
	int32 ret = sdk_fake_record("rtk_port_linkMon_register", 0);
	size_t n = sdk_fake_chip.link_monitor_count;

	if (ret != RT_ERR_OK)
		return ret;
	if (!linkMon_callback)
		return RT_ERR_NULL_POINTER;
	if (n == SDK_FAKE_LINK_MONITORS)
		return RT_ERR_FAILED;
	sdk_fake_chip.link_monitor[n].callback = linkMon_callback;
	sdk_fake_chip.link_monitor[n].arg = pArg;
	sdk_fake_chip.link_monitor_count = n + 1;
	sdk_fake_chip.link_callback = linkMon_callback;
	sdk_fake_chip.link_callback_arg = pArg;
	/* the monitor's thread may call it before the caller runs on */
	kh_preempt_point("rtk_port_linkMon_register");
	return RT_ERR_OK;
}

/*
 * Forgets the first registration of the callback; from the return on the monitor never calls it: it waits
 * for a call in progress.
 */
int32 rtk_port_linkMon_unregister(rtk_port_linkMon_callback_t linkMon_callback)
{
	int32 ret = sdk_fake_record("rtk_port_linkMon_unregister", 0);
	size_t i, n = sdk_fake_chip.link_monitor_count;

	kh_wait_for((const void *)(unsigned long)linkMon_callback, "rtk_port_linkMon_unregister");

	if (ret != RT_ERR_OK)
		return ret;
	for (i = 0; i < n; i++) {
		if (sdk_fake_chip.link_monitor[i].callback != linkMon_callback)
			continue;
		memmove(&sdk_fake_chip.link_monitor[i], &sdk_fake_chip.link_monitor[i + 1],
			(n - i - 1) * sizeof(sdk_fake_chip.link_monitor[0]));
		sdk_fake_chip.link_monitor_count = n - 1;
		return RT_ERR_OK;
	}
	return RT_ERR_INPUT;
}

int32 sdk_fake_link_event(rtk_port_t port, rtk_port_linkStatus_t status)
{
	rtk_port_linkMon_callback_t callback;
	int32 ret = RT_ERR_OK;
	size_t i;

	sdk_fake_chip.port[port < RTK_MAX_NUM_OF_PORTS ? port : 0].link = status;
	for (i = 0; i < sdk_fake_chip.link_monitor_count; i++) {
		if (!kh_module_loaded()) {
			kh_fault("link monitor: a callback of an unloaded module is still registered");
			return RT_ERR_FAILED;
		}
		callback = sdk_fake_chip.link_monitor[i].callback;
		kh_running_enter((const void *)(unsigned long)callback);
		if (sdk_fake_chip.link_context == SDK_FAKE_LINK_FROM_SOFTIRQ)
			kh_softirq_enter();
		ret = callback(0, port, status, sdk_fake_chip.link_monitor[i].arg);
		if (sdk_fake_chip.link_context == SDK_FAKE_LINK_FROM_SOFTIRQ)
			kh_softirq_exit();
		kh_running_exit((const void *)(unsigned long)callback);
	}
	return ret;
}

int32 rtk_port_phyAutoNegoEnable_get(uint32 unit, rtk_port_t port, rtk_enable_t *pEnable)
{
	int32 ret = sdk_fake_record("rtk_port_phyAutoNegoEnable_get", 2, A(unit), A(port));

	if (ret == RT_ERR_OK && !port_ok(port))
		return RT_ERR_PORT_ID;
	if (ret == RT_ERR_OK)
		*pEnable = sdk_fake_chip.port[port].autoneg;
	return ret;
}

int32 rtk_port_phyForceModeAbility_set(uint32 unit, rtk_port_t port, rtk_port_speed_t speed,
				       rtk_port_duplex_t duplex, rtk_enable_t flowControl)
{
	return sdk_fake_record("rtk_port_phyForceModeAbility_set", 5, A(unit), A(port), A(speed), A(duplex),
			       A(flowControl));
}

int32 rtk_port_speedDuplex_get(uint32 unit, rtk_port_t port, rtk_port_speed_t *pSpeed,
			       rtk_port_duplex_t *pDuplex)
{
	int32 ret = sdk_fake_record("rtk_port_speedDuplex_get", 2, A(unit), A(port));

	if (ret == RT_ERR_OK && !port_ok(port))
		return RT_ERR_PORT_ID;
	if (ret == RT_ERR_OK) {
		*pSpeed = sdk_fake_chip.port[port].speed;
		*pDuplex = sdk_fake_chip.port[port].duplex;
	}
	return ret;
}

int32 rtk_port_linkDownPowerSavingEnable_set(uint32 unit, rtk_port_t port, rtk_enable_t enable)
{
	return sdk_fake_record("rtk_port_linkDownPowerSavingEnable_set", 3, A(unit), A(port), A(enable));
}

int32 rtk_vlan_create(uint32 unit, rtk_vlan_t vid)
{
	return sdk_fake_record("rtk_vlan_create", 2, A(unit), A(vid));
}

int32 rtk_vlan_port_add(uint32 unit, rtk_vlan_t vid, rtk_port_t port, uint32 is_untag)
{
	return sdk_fake_record("rtk_vlan_port_add", 4, A(unit), A(vid), A(port), A(is_untag));
}

int32 rtk_vlan_port_del(uint32 unit, rtk_vlan_t vid, rtk_port_t port)
{
	return sdk_fake_record("rtk_vlan_port_del", 3, A(unit), A(vid), A(port));
}

int32 rtk_vlan_portPvidMode_set(uint32 unit, rtk_port_t port, rtk_vlanType_t type,
				rtk_vlan_pbVlan_mode_t mode)
{
	return sdk_fake_record("rtk_vlan_portPvidMode_set", 4, A(unit), A(port), A(type), A(mode));
}

int32 rtk_vlan_portPvid_set(uint32 unit, rtk_port_t port, rtk_vlanType_t type, uint32 pvid)
{
	return sdk_fake_record("rtk_vlan_portPvid_set", 4, A(unit), A(port), A(type), A(pvid));
}

static int find_mcast(rtk_vlan_t vid, const rtk_mac_t *mac)
{
	int i;

	for (i = 0; i < sdk_fake_chip.mcast_count; i++)
		if (sdk_fake_chip.mcast[i].rvid == vid &&
		    memcmp(sdk_fake_chip.mcast[i].mac.octet, mac->octet, ETHER_ADDR_LEN) == 0)
			return i;
	return -1;
}

int32 rtk_l2_mcastAddr_add(uint32 unit, rtk_l2_mcastAddr_t *pMcastAddr)
{
	int32 ret = sdk_fake_record("rtk_l2_mcastAddr_add", 5, A(unit), A(pMcastAddr->rvid),
				    mac_value(&pMcastAddr->mac), A(pMcastAddr->portmask.bits[0]),
				    A(pMcastAddr->portmask.bits[1]));
	int i;

	if (ret != RT_ERR_OK)
		return ret;
	i = find_mcast(pMcastAddr->rvid, &pMcastAddr->mac);
	if (i < 0) {
		if (sdk_fake_chip.mcast_count == SDK_FAKE_MCAST_GROUPS)
			return RT_ERR_FAILED;
		i = sdk_fake_chip.mcast_count++;
	}
	sdk_fake_chip.mcast[i] = *pMcastAddr;
	return RT_ERR_OK;
}

int32 rtk_l2_mcastAddr_get(uint32 unit, rtk_l2_mcastAddr_t *pMcastAddr)
{
	int32 ret = sdk_fake_record("rtk_l2_mcastAddr_get", 3, A(unit), A(pMcastAddr->rvid),
				    mac_value(&pMcastAddr->mac));
	int i;

	if (ret != RT_ERR_OK)
		return ret;
	i = find_mcast(pMcastAddr->rvid, &pMcastAddr->mac);
	if (i < 0)
		return RT_ERR_L2_ENTRY_NOTFOUND;
	*pMcastAddr = sdk_fake_chip.mcast[i];
	return RT_ERR_OK;
}

int32 rtk_l2_mcastAddr_set(uint32 unit, rtk_l2_mcastAddr_t *pMcastAddr)
{
	int32 ret = sdk_fake_record("rtk_l2_mcastAddr_set", 5, A(unit), A(pMcastAddr->rvid),
				    mac_value(&pMcastAddr->mac), A(pMcastAddr->portmask.bits[0]),
				    A(pMcastAddr->portmask.bits[1]));
	int i;

	if (ret != RT_ERR_OK)
		return ret;
	i = find_mcast(pMcastAddr->rvid, &pMcastAddr->mac);
	if (i < 0)
		return RT_ERR_L2_ENTRY_NOTFOUND;
	sdk_fake_chip.mcast[i] = *pMcastAddr;
	return RT_ERR_OK;
}

int32 rtk_l2_mcastAddr_del(uint32 unit, rtk_vlan_t vid, rtk_mac_t *pMac)
{
	int32 ret = sdk_fake_record("rtk_l2_mcastAddr_del", 3, A(unit), A(vid), mac_value(pMac));
	int i;

	if (ret != RT_ERR_OK)
		return ret;
	i = find_mcast(vid, pMac);
	if (i < 0)
		return RT_ERR_L2_ENTRY_NOTFOUND;
	sdk_fake_chip.mcast[i] = sdk_fake_chip.mcast[--sdk_fake_chip.mcast_count];
	return RT_ERR_OK;
}

int32 rtk_l2_ucastAddr_flush(uint32 unit, rtk_l2_flushCfg_t *pConfig)
{
	return sdk_fake_record("rtk_l2_ucastAddr_flush", 10, A(unit), A(pConfig->act), A(pConfig->flushByVid),
			       A(pConfig->vid), A(pConfig->flushByPort), A(pConfig->portOrTrunk),
			       A(pConfig->port), A(pConfig->trunk), A(pConfig->flushStaticAddr),
			       A(pConfig->flushAddrOnAllUnit));
}

int32 rtk_stp_mstpState_set(uint32 unit, uint32 msti, rtk_port_t port, rtk_stp_state_t stp_state)
{
	int32 ret = sdk_fake_record("rtk_stp_mstpState_set", 4, A(unit), A(msti), A(port), A(stp_state));

	if (ret == RT_ERR_OK && !port_ok(port))
		return RT_ERR_PORT_ID;
	if (ret == RT_ERR_OK)
		sdk_fake_chip.stp_state[port] = stp_state;
	return ret;
}

int32 rtk_stp_mstpInstanceMode_get(uint32 unit, rtk_stp_mstiMode_t *pMsti_mode)
{
	int32 ret = sdk_fake_record("rtk_stp_mstpInstanceMode_get", 1, A(unit));

	if (ret == RT_ERR_OK)
		*pMsti_mode = sdk_fake_chip.mstp_mode;
	return ret;
}

int32 rtk_stp_mstpInstanceMode_set(uint32 unit, rtk_stp_mstiMode_t msti_mode)
{
	int32 ret = sdk_fake_record("rtk_stp_mstpInstanceMode_set", 2, A(unit), A(msti_mode));

	if (ret == RT_ERR_OK)
		sdk_fake_chip.mstp_mode = msti_mode;
	return ret;
}

int32 rtk_trap_portMgmtFrameAction_set(uint32 unit, rtk_port_t port, rtk_trap_mgmtType_t frameType,
				       rtk_mgmt_action_t fwdAction)
{
	int32 ret = sdk_fake_record("rtk_trap_portMgmtFrameAction_set", 4, A(unit), A(port), A(frameType),
				    A(fwdAction));

	if (ret == RT_ERR_OK && (!port_ok(port) || frameType >= 16))
		return RT_ERR_INPUT;
	if (ret == RT_ERR_OK)
		sdk_fake_chip.port[port].mgmt_action[frameType] = fwdAction;
	return ret;
}

int32 rtk_pie_blockLookupEnable_set(uint32 unit, uint32 block_idx, rtk_enable_t enable)
{
	int32 ret = sdk_fake_record("rtk_pie_blockLookupEnable_set", 3, A(unit), A(block_idx), A(enable));

	if (ret == RT_ERR_OK && block_idx == 0)
		sdk_fake_chip.lookup_enabled = enable;
	return ret;
}

int32 rtk_pie_phase_set(uint32 unit, uint32 block_idx, rtk_pie_phase_t phase)
{
	int32 ret = sdk_fake_record("rtk_pie_phase_set", 3, A(unit), A(block_idx), A(phase));

	if (ret == RT_ERR_OK && block_idx == 0)
		sdk_fake_chip.phase = phase;
	return ret;
}

int32 rtk_acl_templateSelector_get(uint32 unit, uint32 block_idx, rtk_acl_templateIdx_t *pTemplate_idx)
{
	int32 ret = sdk_fake_record("rtk_acl_templateSelector_get", 2, A(unit), A(block_idx));

	if (ret == RT_ERR_OK)
		*pTemplate_idx = sdk_fake_chip.template_selector;
	return ret;
}

int32 rtk_acl_templateSelector_set(uint32 unit, uint32 block_idx, rtk_acl_templateIdx_t template_idx)
{
	int32 ret = sdk_fake_record("rtk_acl_templateSelector_set", 5, A(unit), A(block_idx),
				    A(template_idx.template_id[0]), A(template_idx.template_id[1]),
				    A(template_idx.template_id[2]));

	if (ret == RT_ERR_OK && block_idx == 0)
		sdk_fake_chip.template_selector = template_idx;
	return ret;
}

/* Width in bytes of the rule fields the module writes. */
static uint32 field_width(rtk_acl_fieldType_t type)
{
	switch (type) {
	case 0:
	case 28:
		return 2;
	case 18:
	case 19:
		return 6;
	default:
		return 4;
	}
}

static long long bytes_value(const uint8 *bytes, uint32 width)
{
	long long v = 0;
	uint32 i;

	for (i = 0; i < width; i++)
		v = (v << 8) | bytes[i];
	return v;
}

static struct sdk_fake_acl_entry *acl_entry(rtk_acl_phase_t phase, rtk_acl_id_t entry)
{
	if (phase > 1 || entry >= SDK_FAKE_ACL_ENTRIES)
		return NULL;
	return &sdk_fake_chip.acl[phase][entry];
}

int32 rtk_acl_ruleEntryField_write(uint32 unit, rtk_acl_phase_t phase, rtk_acl_id_t entry_idx,
				   rtk_acl_fieldType_t type, uint8 *pData, uint8 *pMask)
{
	uint32 width = field_width(type);
	int32 ret = sdk_fake_record("rtk_acl_ruleEntryField_write", 6, A(unit), A(phase), A(entry_idx), A(type),
				    bytes_value(pData, width), bytes_value(pMask, width));
	struct sdk_fake_acl_entry *e = acl_entry(phase, entry_idx);
	struct sdk_fake_acl_field *f;
	int i;

	if (ret != RT_ERR_OK)
		return ret;
	if (!e)
		return RT_ERR_INPUT;
	for (i = 0; i < e->field_count && e->fields[i].type != type; i++)
		;
	if (i == SDK_FAKE_ACL_FIELDS)
		return RT_ERR_INPUT;
	if (i == e->field_count)
		e->field_count++;
	f = &e->fields[i];
	f->type = type;
	f->width = width;
	memcpy(f->data, pData, width);
	memcpy(f->mask, pMask, width);
	return RT_ERR_OK;
}

const struct sdk_fake_acl_field *sdk_fake_acl_field(uint32 phase, uint32 entry, uint32 type)
{
	struct sdk_fake_acl_entry *e = acl_entry(phase, entry);
	int i;

	for (i = 0; e && i < e->field_count; i++)
		if (e->fields[i].type == type)
			return &e->fields[i];
	return NULL;
}

int32 rtk_acl_ruleAction_get(uint32 unit, rtk_acl_phase_t phase, rtk_acl_id_t entry_idx,
			     rtk_acl_action_t *pAction)
{
	int32 ret = sdk_fake_record("rtk_acl_ruleAction_get", 3, A(unit), A(phase), A(entry_idx));
	struct sdk_fake_acl_entry *e = acl_entry(phase, entry_idx);

	if (ret != RT_ERR_OK)
		return ret;
	if (!e)
		return RT_ERR_INPUT;
	*pAction = e->action;
	return RT_ERR_OK;
}

int32 rtk_acl_ruleAction_set(uint32 unit, rtk_acl_phase_t phase, rtk_acl_id_t entry_idx,
			     rtk_acl_action_t *pAction)
{
	int32 ret = sdk_fake_record("rtk_acl_ruleAction_set", 3, A(unit), A(phase), A(entry_idx));
	struct sdk_fake_acl_entry *e = acl_entry(phase, entry_idx);

	if (ret != RT_ERR_OK)
		return ret;
	if (!e)
		return RT_ERR_INPUT;
	e->action = *pAction;
	return RT_ERR_OK;
}

int32 rtk_acl_ruleValidate_set(uint32 unit, rtk_acl_phase_t phase, rtk_acl_id_t entry_idx, uint32 valid)
{
	int32 ret = sdk_fake_record("rtk_acl_ruleValidate_set", 4, A(unit), A(phase), A(entry_idx), A(valid));
	struct sdk_fake_acl_entry *e = acl_entry(phase, entry_idx);

	if (ret != RT_ERR_OK)
		return ret;
	if (!e)
		return RT_ERR_INPUT;
	e->valid = valid;
	return RT_ERR_OK;
}

int32 drv_nic_rx_status_get(uint32 unit, drv_nic_rx_status_t *pStatus)
{
	int32 ret = sdk_fake_record("drv_nic_rx_status_get", 1, A(unit));

	if (ret == RT_ERR_OK)
		*pStatus = sdk_fake_chip.rx_running ? NIC_RX_STATUS_RUNNING : NIC_RX_STATUS_STOPPED;
	return ret;
}

int32 drv_nic_rx_start(uint32 unit)
{
	int32 ret = sdk_fake_record("drv_nic_rx_start", 1, A(unit));

	if (ret == RT_ERR_OK)
		sdk_fake_chip.rx_running = 1;
	return ret;
}
