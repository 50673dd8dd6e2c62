// SPDX-License-Identifier: GPL-2.0
/*
 * dsaport: loop detection and raw transmit. Every port with loop detection on sends a probe frame once
 * per period; a chip rule traps the probes to the CPU port. A probe of this switch arriving on another
 * port with loop detection on blocks that port until no probe has arrived for a recovery time.
 */
#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/string.h>
#include <linux/atomic.h>
#include <linux/wait.h>
#include <linux/workqueue.h>
#include <asm/unaligned.h>
#include <net/dsa.h>

#include <rtk/switch.h>
#include <rtk/acl.h>
#include <rtk/stp.h>
#include <drv/nic/nic.h>

#include "dsaport.h"

#define RTL93XX_LBD_FRAME_LEN		60
#define RTL93XX_LBD_ETHERTYPE		0x88B5
/* Marks a probe as sent by this driver; sender and receiver compare the same constant. */
#define RTL93XX_LBD_MAGIC		0x4C424454
/* Kernel ticks, not milliseconds: a port recovers this long after the last probe it received. */
#define RTL93XX_LBD_RECOVER_JIFFIES	5000
#define RTL93XX_LBD_INTERVAL_MS		1000

/* Rule fields of the trap rule besides the template. */
#define RTL93XX_ACL_FIELD_DMAC		18
#define RTL93XX_ACL_FIELD_SMAC		19
#define RTL93XX_ACL_FIELD_ETHERTYPE	28

static const u8 rtl93xx_lbd_dmac[ETH_ALEN] = { 0x03, 0x00, 0x00, 0x00, 0x00, 0x01 };
static const u8 rtl93xx_full_mac_mask[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };

bool rtl93xx_port_has_descp(u32 unit, int port)
{
	const rt_portDescp_t *descp;

	if (port < 0 || port >= RTL93XX_MAX_PORTS)
		return false;
	descp = unitMapStruct[unit].portDescp[port];
	return descp && descp != &portDescpEmpty;
}

static int32 rtl93xx_lbd_field_write(u32 unit, u32 field, const u8 *data, const u8 *mask)
{
	return rtk_acl_ruleEntryField_write(unit, RTL93XX_PIE_PHASE, RTL93XX_ACL_ENTRY_LBD, field,
					    (uint8 *)data, (uint8 *)mask);
}

int32 trap2CPU_lbd_packets(u32 unit)
{
	static const u8 template_id[2] = { 0x00, 0x01 };
	static const u8 ethertype[2] = { RTL93XX_LBD_ETHERTYPE >> 8, RTL93XX_LBD_ETHERTYPE & 0xff };
	static const u8 ethertype_mask[2] = { 0xff, 0xff };
	rtk_acl_action_t action;
	rtk_mac_t smac;
	int32 ret;

	ret = rtl93xx_lbd_field_write(unit, RTL93XX_ACL_FIELD_TEMPLATE_ID, template_id, template_id);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(unit, ret,
				       "!rtkErr: rtk_acl_ruleEntryField_write for template_id fail (unit=%u)\n");
		return ret;
	}

	/* Without the switch MAC the rule still matches probes sent with a zero source. */
	if (rtk_switch_mgmtMacAddr_get(unit, &smac))
		memset(&smac, 0, sizeof(smac));
	ret = rtl93xx_lbd_field_write(unit, RTL93XX_ACL_FIELD_SMAC, smac.octet, rtl93xx_full_mac_mask);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(unit, ret,
				       "!rtkErr: rtk_acl_ruleEntryField_write for lb_times fail (unit=%u)\n");
		return ret;
	}
	ret = rtl93xx_lbd_field_write(unit, RTL93XX_ACL_FIELD_DMAC, rtl93xx_lbd_dmac, rtl93xx_full_mac_mask);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(unit, ret,
				       "!rtkErr: rtk_acl_ruleEntryField_write for lb_times fail (unit=%u)\n");
		return ret;
	}
	ret = rtl93xx_lbd_field_write(unit, RTL93XX_ACL_FIELD_ETHERTYPE, ethertype, ethertype_mask);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(unit, ret,
				       "!rtkErr: rtk_acl_ruleEntryField_write for lb_times fail (unit=%u)\n");
		return ret;
	}

	memset(&action, 0, sizeof(action));
	ret = rtk_acl_ruleAction_get(unit, RTL93XX_PIE_PHASE, RTL93XX_ACL_ENTRY_LBD, &action);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(unit, ret, "!rtkErr: rtk_acl_ruleAction_get fail (unit=%u)\n");
		return ret;
	}
	/* Forward to the CPU port only. */
	action.word[RTL93XX_ACL_ACT_FWD_EN] = 1;
	action.word[RTL93XX_ACL_ACT_FWD_TYPE] = RTL93XX_ACL_FWD_TYPE_TO_PORT;
	action.word[RTL93XX_ACL_ACT_FWD_PORT] = unitMapStruct[unit].cpu_port;
	action.word[RTL93XX_ACL_ACT_FWD_FLAGS] &= ~RTL93XX_ACL_FWD_FLAG_SELECT;
	action.word[RTL93XX_ACL_ACT_FWD_UNIT] = unit;
	action.word[RTL93XX_ACL_ACT_LBD_WORD25] = RTL93XX_ACL_LBD_WORD25_VALUE;
	action.word[RTL93XX_ACL_ACT_LBD_WORD27] = RTL93XX_ACL_LBD_WORD27_VALUE;
	action.word[RTL93XX_ACL_ACT_LBD_WORD43] = RTL93XX_ACL_LBD_WORD43_VALUE;
	action.word[RTL93XX_ACL_ACT_LBD_WORD44] = RTL93XX_ACL_LBD_WORD44_VALUE;
	ret = rtk_acl_ruleAction_set(unit, RTL93XX_PIE_PHASE, RTL93XX_ACL_ENTRY_LBD, &action);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(unit, ret, "!rtkErr: rtk_acl_ruleAction_set fail (unit=%u)\n");
		return ret;
	}
	ret = rtk_acl_ruleValidate_set(unit, RTL93XX_PIE_PHASE, RTL93XX_ACL_ENTRY_LBD, 1);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(unit, ret, "!rtkErr: rtk_acl_ruleValidate_set fail (unit=%u)\n");
		return ret;
	}
	return RT_ERR_OK;
}

/*
 * Frames handed to the packet driver whose completion has not run. The driver completes a frame when it
 * has left, which may be after remove, and calls _dummy_tx_callback, module text: the module's code does
 * not go while one is left.
 */
static atomic_t dsaport_tx_in_flight = ATOMIC_INIT(0);
/* how long each wait for them lasts before it says how many are left */
#define RTL93XX_TX_DRAIN_STEP		(5 * HZ)
static DECLARE_WAIT_QUEUE_HEAD(dsaport_tx_done);

static void dsaport_tx_finished(void)
{
	if (atomic_dec_and_test(&dsaport_tx_in_flight))
		wake_up(&dsaport_tx_done);
}

static void _dummy_tx_callback(uint32 unit, drv_nic_pkt_t *packet, void *cookie)
{
	if (packet)
		drv_nic_pkt_free(unit, packet);
	dsaport_tx_finished();
}

/*
 * No time-out: the completions run module text, which must stay until the last has run. A completion the
 * packet driver lost would hang here, so each step says how many are left.
 */
void dsaport_raw_packet_drain(void)
{
	while (!wait_event_timeout(dsaport_tx_done, atomic_read(&dsaport_tx_in_flight) == 0,
				   RTL93XX_TX_DRAIN_STEP))
		pr_warn("dsaport: still waiting for the packet driver to complete %d frame(s)\n",
			atomic_read(&dsaport_tx_in_flight));
}

int32 dsaport_raw_packet_send(u32 unit, const u8 *tx_tag, const u8 *data, u32 len)
{
	drv_nic_pkt_t *packet;
	int32 ret;

	ret = drv_nic_pkt_alloc(unit, len, 0, &packet);
	if (ret)
		return ret;
	packet->length = len;
	packet->tail = packet->data + len;
	packet->flags &= ~NIC_PKT_FLAG_INCLUDES_FCS;
	if (tx_tag) {
		packet->flags |= NIC_PKT_FLAG_TX_TAG;
		memcpy(packet->tx_tag, tx_tag, NIC_TX_TAG_LEN);
	}
	memcpy(packet->data, data, len);
	atomic_inc(&dsaport_tx_in_flight);
	ret = drv_nic_pkt_tx(unit, packet, _dummy_tx_callback, NULL);
	if (ret) {
		drv_nic_pkt_free(unit, packet);
		dsaport_tx_finished();
	}
	return ret;
}

/* The CPU transmit tag that sends a frame out of one port only. */
static void rtl93xx_lbd_build_tx_tag(u8 *tag, int port)
{
	memset(tag, 0, NIC_TX_TAG_LEN);
	tag[0] = 0x10;
	put_unaligned_be32(port < 32 ? 1U << port : 0, tag + 2);
	put_unaligned_be32(port >= 32 ? 1U << (port - 32) : 0, tag + 6);
	tag[11] = 0xc0;
}

static void rtl93xx_lbd_build_frame(const struct rtl93xx_priv *priv, u8 *frame, int port)
{
	memset(frame, 0, RTL93XX_LBD_FRAME_LEN);
	memcpy(frame, rtl93xx_lbd_dmac, ETH_ALEN);
	memcpy(frame + ETH_ALEN, priv->switch_mac, ETH_ALEN);
	put_unaligned_be16(RTL93XX_LBD_ETHERTYPE, frame + 12);
	put_unaligned_be32(RTL93XX_LBD_MAGIC, frame + 14);
	put_unaligned_be16(port, frame + 18);
}

void rtl93xx_lbd_send_on_port(struct rtl93xx_priv *priv, int port)
{
	struct rtl93xx_port *state = rtl93xx_port_state(priv, port);
	u8 frame[RTL93XX_LBD_FRAME_LEN];
	u8 tag[NIC_TX_TAG_LEN];
	int32 ret;

	if (!state || !READ_ONCE(state->link_up))
		return;
	rtl93xx_lbd_build_frame(priv, frame, port);
	rtl93xx_lbd_build_tx_tag(tag, port);
	ret = dsaport_raw_packet_send(priv->unit, tag, frame, RTL93XX_LBD_FRAME_LEN);
	if (ret)
		dev_err(priv->dev, "(%s): Error send packet, error %s, code 0x%x",
			__func__, rt_error_numToStr(ret), ret);
}

static void rtl93xx_lbd_worker(struct work_struct *work)
{
	struct rtl93xx_priv *priv = container_of(to_delayed_work(work), struct rtl93xx_priv, lbd_work);
	struct rtl93xx_port *state;
	int port;

	rtl93xx_for_each_valid_port(priv->unit, port) {
		state = rtl93xx_port_state(priv, port);
		if (state && READ_ONCE(state->lbd_enabled))
			rtl93xx_lbd_send_on_port(priv, port);
	}
	schedule_delayed_work(&priv->lbd_work, msecs_to_jiffies(READ_ONCE(priv->lbd_interval)));
}

/* The chip write of a block that the receive path decided. */
static void rtl93xx_lbd_block_work(struct work_struct *work)
{
	struct rtl93xx_port *state = container_of(work, struct rtl93xx_port, block_work);
	struct rtl93xx_priv *priv = state->priv;

	rtk_stp_mstpState_set(priv->unit, 0, state->port, STP_STATE_BLOCKING);
	dev_warn(priv->dev, "LBD: loop detected ingress %d egress %d, blocking ingress", state->port,
		 READ_ONCE(state->loop_egress));
}

static void rtl93xx_lbd_recover_work(struct work_struct *work)
{
	struct rtl93xx_port *state = container_of(to_delayed_work(work), struct rtl93xx_port, recover_work);
	struct rtl93xx_priv *priv = state->priv;

	if (time_before(jiffies, READ_ONCE(state->last_loop_jiffies) + RTL93XX_LBD_RECOVER_JIFFIES)) {
		schedule_delayed_work(&state->recover_work, RTL93XX_LBD_RECOVER_JIFFIES);
		return;
	}
	/* the block is on the chip before the port forwards again */
	flush_work(&state->block_work);
	rtk_stp_mstpState_set(priv->unit, 0, state->port, STP_STATE_FORWARDING);
	WRITE_ONCE(state->blocked, 0);
	dev_info(priv->dev, "Loop recover, port %d state forwarding\n", state->port);
}

/*
 * Runs in the receive softirq: it notes the loop and leaves the chip write, which sleeps, to the port's
 * block work.
 */
void rtl93xx_port_loop_detected(struct dsa_switch *ds, const u8 *payload, int port)
{
	struct rtl93xx_priv *priv = rtl93xx_priv_of(ds);
	struct rtl93xx_port *state;
	int egress;

	if (!priv || READ_ONCE(priv->stopping))
		return;
	state = rtl93xx_port_state(priv, port);
	if (state && !READ_ONCE(state->lbd_enabled))
		return;
	if (get_unaligned_be32(payload) != RTL93XX_LBD_MAGIC)
		return;
	egress = get_unaligned_be16(payload + 4);
	if (!state || !rtl93xx_port_has_descp(priv->unit, port) || !rtl93xx_port_has_descp(priv->unit, egress)) {
		pr_err("(%s): Unexpected port: ingress_port %d, egress_port %d", __func__, port, egress);
		return;
	}
	if (port == egress)
		return;

	WRITE_ONCE(state->last_loop_jiffies, jiffies);
	if (!READ_ONCE(state->blocked)) {
		WRITE_ONCE(state->loop_egress, egress);
		WRITE_ONCE(state->blocked, 1);
		schedule_work(&state->block_work);
	}
	mod_delayed_work(system_wq, &state->recover_work, RTL93XX_LBD_RECOVER_JIFFIES);
}

int32 rtl93xx_lbd_init(struct rtl93xx_priv *priv)
{
	unsigned long now = jiffies;
	struct rtl93xx_port *state;
	int32 ret;
	int port;

	priv->lbd_interval = RTL93XX_LBD_INTERVAL_MS;
	/*
	 * Every port's recovery work is made ready, not only the valid front ports': the netlink family
	 * may turn loop detection on for any port with a descriptor, and a probe may arrive there.
	 */
	for (port = 0; port < RTL93XX_MAX_PORTS; port++) {
		state = &priv->port[port];
		INIT_DELAYED_WORK(&state->recover_work, rtl93xx_lbd_recover_work);
		INIT_WORK(&state->block_work, rtl93xx_lbd_block_work);
		state->port = port;
		state->priv = priv;
		state->blocked = 0;
		state->last_loop_jiffies = now;
	}

	ret = trap2CPU_lbd_packets(priv->unit);
	if (ret)
		RTL93XX_INIT_MSG("DSAPORT: Failed init acl rule for trap lbd packets\n");

	INIT_DELAYED_WORK(&priv->lbd_work, rtl93xx_lbd_worker);
	schedule_delayed_work(&priv->lbd_work, msecs_to_jiffies(priv->lbd_interval));
	return ret;
}

void rtl93xx_lbd_stop(struct rtl93xx_priv *priv)
{
	int port;

	cancel_delayed_work_sync(&priv->lbd_work);
	for (port = 0; port < RTL93XX_MAX_PORTS; port++) {
		cancel_work_sync(&priv->port[port].block_work);
		cancel_delayed_work_sync(&priv->port[port].recover_work);
	}
	dsaport_raw_packet_drain();
}
