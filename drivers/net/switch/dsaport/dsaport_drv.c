// SPDX-License-Identifier: GPL-2.0
/*
 * dsaport: the RTL93xx switch chip as a DSA switch. The platform driver, the switch set-up and the switch
 * operations.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/string.h>
#include <linux/bitmap.h>
#include <linux/etherdevice.h>
#include <linux/if_bridge.h>
#include <linux/inetdevice.h>
#include <linux/mutex.h>
#include <linux/netdevice.h>
#include <linux/of.h>
#include <linux/phylink.h>
#include <linux/platform_device.h>
#include <net/dsa.h>
#include <net/switchdev.h>

#include <rtk/switch.h>
#include <rtk/port.h>
#include <rtk/vlan.h>
#include <rtk/l2.h>
#include <rtk/pie.h>
#include <rtk/acl.h>
#include <rtk/trap.h>
#include <rtk/stp.h>
#include <drv/nic/nic.h>

#include "dsaport.h"

/* Template 2 takes the first template slot of PIE block 0: the IP-address rules match with it. */
#define RTL93XX_PIE_TEMPLATE_IP		2

/* Rule field of the IP-address trap besides the template. */
#define RTL93XX_ACL_FIELD_DIP		65

/* The STP instance mode the vendor's STP-enable operation needs, and the instance of every state. */
#define RTL93XX_MSTP_MODE		1
#define RTL93XX_MSTI			0

/*
 * One device at a time: its record, named here from probe until remove (or a failed probe) is done with
 * it. The link monitor, the netlink family and the address notifier are the module's, one each; they find
 * the record here, under the lock, and never through their own argument. The link monitor may call in any
 * context: it finds the record it watches for under a spinlock.
 */
static DEFINE_MUTEX(rtl93xx_lock);
static struct rtl93xx_priv *rtl93xx_bound;
static DEFINE_SPINLOCK(rtl93xx_link_lock);
static struct rtl93xx_priv *rtl93xx_link_priv;

struct rtl93xx_priv *rtl93xx_bound_priv(void)
{
	struct rtl93xx_priv *priv;

	mutex_lock(&rtl93xx_lock);
	priv = rtl93xx_bound;
	if (priv && !rtl93xx_priv_of(priv->ds))
		priv = NULL;
	mutex_unlock(&rtl93xx_lock);
	return priv;
}

bool rtl93xx_port_is_valid(u32 unit, int port)
{
	const rt_unitMap_t *map = &unitMapStruct[unit];
	const rt_portDescp_t *descp;

	if (port < 0 || port >= RTK_MAX_NUM_OF_PORTS)
		return false;
	if ((u32)port < map->min_port || (u32)port > map->max_port)
		return false;
	descp = map->portDescp[port];
	return descp && descp != &portDescpEmpty && !(descp->attr & RTL93XX_PORT_DESCP_SKIP);
}

struct rtl93xx_port *rtl93xx_port_state(struct rtl93xx_priv *priv, int port)
{
	if (port < 0 || port >= RTL93XX_MAX_PORTS)
		return NULL;
	return &priv->port[port];
}

struct rtl93xx_priv *rtl93xx_priv_of(struct dsa_switch *ds)
{
	if (!ds || ds->ops != &rtl93xx_switch_ops)
		return NULL;
	return ds->priv;
}

static void rtl93xx_setup_pie_block0(struct rtl93xx_priv *priv)
{
	rtk_acl_templateIdx_t selector;
	int32 ret;

	ret = rtk_pie_blockLookupEnable_set(priv->unit, RTL93XX_PIE_BLOCK, ENABLED);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(priv->unit, ret,
				       "!rtkErr: rtk_pie_blockLookupEnable_set fail (unit=%u)\n");
		goto report;
	}
	ret = rtk_pie_phase_set(priv->unit, RTL93XX_PIE_BLOCK, RTL93XX_PIE_PHASE);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(priv->unit, ret, "!rtkErr: rtk_pie_phase_set fail (unit=%u)\n");
		goto report;
	}
	memset(&selector, 0, sizeof(selector));
	ret = rtk_acl_templateSelector_get(priv->unit, RTL93XX_PIE_BLOCK, &selector);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(priv->unit, ret,
				       "!rtkErr: rtk_acl_templateSelector_get fail (unit=%u)\n");
		goto report;
	}
	selector.template_id[0] = RTL93XX_PIE_TEMPLATE_IP;
	ret = rtk_acl_templateSelector_set(priv->unit, RTL93XX_PIE_BLOCK, selector);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(priv->unit, ret,
				       "!rtkErr: rtk_acl_templateSelector_set fail (unit=%u)\n");
		goto report;
	}
	return;

report:
	RTL93XX_INIT_MSG("DSAPORT: Failed setup pie block 0\n");
}

static void rtl93xx_setup_rx(struct rtl93xx_priv *priv)
{
	drv_nic_rx_status_t status;
	int32 ret;

	ret = drv_nic_rx_status_get(priv->unit, &status);
	if (ret) {
		dev_err(priv->dev, "(%s): Error get rx status, error %s, code 0x%x",
			__func__, rt_error_numToStr(ret), ret);
		return;
	}
	if (status != NIC_RX_STATUS_STOPPED)
		return;
	ret = drv_nic_rx_start(priv->unit);
	if (ret)
		dev_err(priv->dev, "(%s): Error start rx, error %s, code 0x%x",
			__func__, rt_error_numToStr(ret), ret);
}

static void rtl93xx_setup_bpdu_trap(struct rtl93xx_priv *priv)
{
	struct rtl93xx_port *state;
	int32 ret = RT_ERR_OK;
	int port;

	rtl93xx_for_each_valid_port(priv->unit, port) {
		state = rtl93xx_port_state(priv, port);
		if (state) {
			state->lbd_enabled = 0;
			state->stp_enabled = 0;
		}
		ret = rtk_trap_portMgmtFrameAction_set(priv->unit, port, RTL93XX_MGMT_TYPE_BPDU,
						       RTL93XX_MGMT_ACTION_FORWARD);
	}
	if (ret)
		dev_err(priv->dev, "(%s): Error trap BDPU frames, error %s, code 0x%x",
			"rtl93xx_setup", rt_error_numToStr(ret), ret);
}

static void rtl93xx_portmask_add(rtk_portmask_t *mask, int port)
{
	if (port >= 0 && port < 32)
		mask->bits[0] |= 1U << port;
	else if (port >= 32 && port < 64)
		mask->bits[1] |= 1U << (port - 32);
}

static void rtl93xx_portmask_remove(rtk_portmask_t *mask, int port)
{
	if (port >= 0 && port < 32)
		mask->bits[0] &= ~(1U << port);
	else if (port >= 32 && port < 64)
		mask->bits[1] &= ~(1U << (port - 32));
}

static bool rtl93xx_portmask_empty(const rtk_portmask_t *mask)
{
	return !mask->bits[0] && !mask->bits[1];
}

/* Bridge offload */

static int rtl93xx_port_vlan_add(struct dsa_switch *ds, int port, const struct switchdev_obj_port_vlan *vlan)
{
	struct rtl93xx_priv *priv = ds->priv;
	bool untagged = vlan->flags & BRIDGE_VLAN_INFO_UNTAGGED;
	bool pvid = vlan->flags & BRIDGE_VLAN_INFO_PVID;
	u32 vid;
	int32 ret;

	for (vid = vlan->vid_begin; vid <= vlan->vid_end; vid++) {
		ret = rtk_vlan_create(priv->unit, vid);
		if (ret && ret != RT_ERR_VLAN_EXIST) {
			dev_err(priv->dev, "failed to create VLAN table %d, err %s, code 0x%x\n",
				vid, rt_error_numToStr(ret), ret);
			return -EOPNOTSUPP;
		}
		ret = rtk_vlan_port_add(priv->unit, vid, port, untagged);
		if (ret && ret != RT_ERR_VLAN_PORT_MBR_EXIST) {
			dev_err(priv->dev, "p%d: failed to add VLAN %d%c\n", port, vid, untagged ? 'u' : 't');
			return -EOPNOTSUPP;
		}
		/* A VLAN added without the PVID flag leaves the port's PVID alone. */
		if (!pvid)
			continue;
		ret = rtk_vlan_portPvidMode_set(priv->unit, port, INNER_VLAN, PBVLAN_MODE_UNTAG_AND_PRITAG);
		if (ret) {
			dev_err(priv->dev, "p%d: failed to set PVID mode\n", port);
			return -EOPNOTSUPP;
		}
		ret = rtk_vlan_portPvid_set(priv->unit, port, INNER_VLAN, vid);
		if (ret) {
			dev_err(priv->dev, "p%d: failed to set PVID %d\n", port, vlan->vid_end);
			return -EOPNOTSUPP;
		}
	}
	return 0;
}

static int rtl93xx_port_vlan_del(struct dsa_switch *ds, int port, const struct switchdev_obj_port_vlan *vlan)
{
	struct rtl93xx_priv *priv = ds->priv;
	u32 vid;
	int32 ret;

	for (vid = vlan->vid_begin; vid <= vlan->vid_end; vid++) {
		ret = rtk_vlan_port_del(priv->unit, vid, port);
		if (ret && ret != RT_ERR_VLAN_PORT_MBR_NOT_EXIST) {
			dev_err(priv->dev, "p%d: failed to delete VLAN %d, err %s, code 0x%x\n",
				port, vlan->vid_end, rt_error_numToStr(ret), ret);
			return -1;
		}
	}
	printk("(%s): port %d, flags 0x%x, begin %d - end %d", __func__, port, vlan->flags,
	       vlan->vid_begin, vlan->vid_end);
	return 0;
}

static void rtl93xx_mcast_entry_init(rtk_l2_mcastAddr_t *entry, const struct switchdev_obj_port_mdb *mdb)
{
	memset(entry, 0, sizeof(*entry));
	entry->rvid = mdb->vid;
	ether_addr_copy(entry->mac.octet, mdb->addr);
}

/* The group keeps its other ports: this port joins the mask the chip holds. */
static void rtl93xx_port_mdb_add(struct dsa_switch *ds, int port, const struct switchdev_obj_port_mdb *mdb)
{
	struct rtl93xx_priv *priv = ds->priv;
	rtk_l2_mcastAddr_t entry;
	int32 ret;

	if (dsa_is_cpu_port(ds, port))
		return;
	rtl93xx_mcast_entry_init(&entry, mdb);
	ret = rtk_l2_mcastAddr_get(priv->unit, &entry);
	if (ret == RT_ERR_OK) {
		rtl93xx_portmask_add(&entry.portmask, port);
		ret = rtk_l2_mcastAddr_set(priv->unit, &entry);
	} else if (ret == RT_ERR_L2_ENTRY_NOTFOUND) {
		rtl93xx_mcast_entry_init(&entry, mdb);
		rtl93xx_portmask_add(&entry.portmask, port);
		ret = rtk_l2_mcastAddr_add(priv->unit, &entry);
	}
	if (ret)
		dev_err(priv->dev, "(%s): error add mcast to l2 table, ret = 0x%x", __func__, ret);
}

/* Only this port leaves the group; the group goes when no port is left in it. */
static int rtl93xx_port_mdb_del(struct dsa_switch *ds, int port, const struct switchdev_obj_port_mdb *mdb)
{
	struct rtl93xx_priv *priv = ds->priv;
	rtk_l2_mcastAddr_t entry;
	int32 ret;

	if (dsa_is_cpu_port(ds, port))
		return 0;
	dev_info(priv->dev, "(%s): port %d, vid %d, MAC %pM", __func__, port, mdb->vid, mdb->addr);
	rtl93xx_mcast_entry_init(&entry, mdb);
	ret = rtk_l2_mcastAddr_get(priv->unit, &entry);
	if (ret == RT_ERR_OK) {
		rtl93xx_portmask_remove(&entry.portmask, port);
		if (rtl93xx_portmask_empty(&entry.portmask))
			ret = rtk_l2_mcastAddr_del(priv->unit, mdb->vid, &entry.mac);
		else
			ret = rtk_l2_mcastAddr_set(priv->unit, &entry);
	}
	if (ret) {
		dev_err(priv->dev, "(%s): error del mcast %pM vid %d from l2 table, ret = 0x%x",
			__func__, mdb->addr, mdb->vid, ret);
		return -EINVAL;
	}
	return 0;
}

static const rtk_stp_state_t rtl93xx_stp_states[] = {
	[BR_STATE_DISABLED]	= STP_STATE_DISABLED,
	[BR_STATE_LISTENING]	= STP_STATE_BLOCKING,
	[BR_STATE_LEARNING]	= STP_STATE_LEARNING,
	[BR_STATE_FORWARDING]	= STP_STATE_FORWARDING,
	[BR_STATE_BLOCKING]	= STP_STATE_BLOCKING,
};

static void rtl93xx_port_stp_state_set(struct dsa_switch *ds, int port, u8 state)
{
	struct rtl93xx_priv *priv = ds->priv;
	rtk_stp_state_t stp_state;
	int32 ret;

	if (state >= ARRAY_SIZE(rtl93xx_stp_states))
		return;
	stp_state = rtl93xx_stp_states[state];
	ret = rtk_stp_mstpState_set(priv->unit, RTL93XX_MSTI, port, stp_state);
	if (ret)
		pr_err("(%s): Cant set stp state %d for port %d, err code 0x%x", __func__, stp_state, port, ret);
}

/*
 * The vendor's STP switch of one port. Loop detection and STP exclude each other; a failed change of the
 * chip's instance mode is answered with the SDK's code, after the port has been switched all the same.
 */
static int rtl93xx_port_stp_enable(struct dsa_switch *ds, int port, bool enable)
{
	struct rtl93xx_priv *priv = ds->priv;
	struct rtl93xx_port *state = rtl93xx_port_state(priv, port);
	int result = 0;
	int32 ret;

	if (!state)
		return -EINVAL;
	/* under RTNL, as the netlink family's change of loop detection */
	if (READ_ONCE(state->lbd_enabled)) {
		dev_err(priv->dev, "STP can't be enabled if lbd is already enabled");
		return -EINVAL;
	}
	if (priv->mstp_mode != RTL93XX_MSTP_MODE) {
		ret = rtk_stp_mstpInstanceMode_set(priv->unit, RTL93XX_MSTP_MODE);
		if (ret) {
			dev_err(priv->dev, "(%s): Error set stp mode to %d, error %s, code 0x%x",
				__func__, RTL93XX_MSTP_MODE, rt_error_numToStr(ret), ret);
			result = ret;
		}
	}
	WRITE_ONCE(state->stp_enabled, enable);
	ret = rtk_trap_portMgmtFrameAction_set(priv->unit, port, RTL93XX_MGMT_TYPE_BPDU,
					       enable ? RTL93XX_MGMT_ACTION_TRAP : RTL93XX_MGMT_ACTION_FORWARD);
	if (ret)
		dev_err(priv->dev, "(%s): Error set BPDU action on port %d, error %s, code 0x%x",
			__func__, port, rt_error_numToStr(ret), ret);
	return result;
}

static void rtl93xx_port_fast_age(struct dsa_switch *ds, int port)
{
	struct rtl93xx_priv *priv = ds->priv;
	rtk_l2_flushCfg_t flush;
	int32 ret;

	memset(&flush, 0, sizeof(flush));
	flush.act = FLUSH_ACT_FLUSH_SPECIFIC;
	flush.flushByPort = 1;
	flush.portOrTrunk = 1;
	flush.port = port;
	ret = rtk_l2_ucastAddr_flush(priv->unit, &flush);
	if (ret)
		dev_err(priv->dev, "(%s): Error flush FDB on port %d, error %s, code %d",
			__func__, port, rt_error_numToStr(ret), ret);
}

/* Ports and links: every chip call holds phy_mutex, shared with the SDK. */

static int rtl93xx_port_enable(struct dsa_switch *ds, int port, struct phy_device *phy)
{
	struct rtl93xx_priv *priv = ds->priv;
	int32 ret;

	mutex_lock(&phy_mutex);
	ret = rtk_port_adminEnable_set(priv->unit, port, ENABLED);
	mutex_unlock(&phy_mutex);
	if (ret) {
		pr_err("[%s]: Failed to enable port %d, error %d\n", __func__, port, ret);
		return -EIO;
	}
	return 0;
}

static void rtl93xx_port_disable(struct dsa_switch *ds, int port, struct phy_device *phy)
{
	struct rtl93xx_priv *priv = ds->priv;
	int32 ret;

	mutex_lock(&phy_mutex);
	ret = rtk_port_adminEnable_set(priv->unit, port, DISABLED);
	mutex_unlock(&phy_mutex);
	if (ret)
		dev_err(priv->dev, "Failed to disable port %d, error code %d, %s\n", port, ret,
			rt_error_numToStr(ret));
}

static void rtl93xx_phylink_validate(struct dsa_switch *ds, int port, unsigned long *supported,
				     struct phylink_link_state *state)
{
	__ETHTOOL_DECLARE_LINK_MODE_MASK(mask) = { 0, };

	phylink_set(mask, 10baseT_Half);
	phylink_set(mask, 10baseT_Full);
	phylink_set(mask, 100baseT_Half);
	phylink_set(mask, 100baseT_Full);
	phylink_set(mask, 1000baseT_Full);
	phylink_set(mask, Autoneg);
	phylink_set(mask, 10000baseT_Full);
	phylink_set(mask, Pause);
	phylink_set(mask, Asym_Pause);
	phylink_set(mask, 2500baseX_Full);
	phylink_set(mask, 1000baseX_Full);
	bitmap_and(supported, supported, mask, __ETHTOOL_LINK_MODE_MASK_NBITS);
}

/* Speed in Mbit/s of each SDK speed code the chip reports. */
static const int rtl93xx_speeds[] = {
	[PORT_SPEED_10M]	= SPEED_10,
	[PORT_SPEED_100M]	= SPEED_100,
	[PORT_SPEED_1000M]	= SPEED_1000,
	[PORT_SPEED_500M]	= SPEED_1000,
	[PORT_SPEED_2G]		= SPEED_2500,
	[PORT_SPEED_2_5G]	= SPEED_2500,
	[PORT_SPEED_5G]		= SPEED_5000,
	[PORT_SPEED_10G]	= SPEED_10000,
	[PORT_SPEED_2_5G_LITE]	= SPEED_2500,
	[PORT_SPEED_5G_LITE]	= SPEED_5000,
	[PORT_SPEED_10G_LITE]	= SPEED_10000,
};

/* Fills link, speed and duplex from the chip; true when the link is up and all of them were read. */
static bool rtl93xx_get_link_status(struct rtl93xx_priv *priv, int port, struct phylink_link_state *state)
{
	const rt_portDescp_t *descp;
	rtk_port_linkStatus_t link;
	rtk_port_media_t media;
	rtk_port_speed_t speed;
	rtk_port_duplex_t duplex;
	int32 ret;

	if (port < 0 || port >= RTK_MAX_NUM_OF_PORTS)
		return false;
	descp = unitMapStruct[priv->unit].portDescp[port];
	if (!descp || descp == &portDescpEmpty)
		return false;

	mutex_lock(&phy_mutex);
	ret = rtk_port_linkMedia_get(priv->unit, port, &link, &media);
	mutex_unlock(&phy_mutex);
	if (ret) {
		pr_err("[%s]: Error get link status on port %d, code 0x%x, %s\n", __func__, port, ret,
		       rt_error_numToStr(ret));
		state->link = 0;
		return false;
	}
	if (link == PORT_LINKDOWN) {
		state->link = 0;
		return false;
	}

	mutex_lock(&phy_mutex);
	ret = rtk_port_speedDuplex_get(priv->unit, port, &speed, &duplex);
	mutex_unlock(&phy_mutex);
	if (ret) {
		pr_err("[%s]: rtk_port_speedDuplex_get failed with error code 0x%x, port %d, %s\n", __func__,
		       ret, port, rt_error_numToStr(ret));
		state->link = 0;
		return false;
	}
	state->link = 1;
	if (speed < ARRAY_SIZE(rtl93xx_speeds))
		state->speed = rtl93xx_speeds[speed];
	state->duplex = duplex == PORT_FULL_DUPLEX ? DUPLEX_FULL : DUPLEX_HALF;
	return true;
}

static int rtl93xx_phylink_mac_link_state(struct dsa_switch *ds, int port, struct phylink_link_state *state)
{
	struct rtl93xx_priv *priv = ds->priv;
	rtk_enable_t autoneg;
	int32 ret;

	if (!rtl93xx_get_link_status(priv, port, state))
		return 0;

	mutex_lock(&phy_mutex);
	ret = rtk_port_phyAutoNegoEnable_get(priv->unit, port, &autoneg);
	mutex_unlock(&phy_mutex);
	if (ret) {
		dev_err(priv->dev, "[%s]: rtk_port_phyAutoNegoEnable_get failed with error code 0x%x, port %d",
			__func__, ret, port);
		return -EOPNOTSUPP;
	}
	state->an_enabled = autoneg == ENABLED;
	state->an_complete = state->link;
	return 0;
}

/* The SDK speed code that forces a phylink speed, or -1 for a speed the chip cannot be forced to. */
static int rtl93xx_speed_code(int speed)
{
	switch (speed) {
	case SPEED_10:
		return PORT_SPEED_10M;
	case SPEED_100:
		return PORT_SPEED_100M;
	case SPEED_1000:
		return PORT_SPEED_1000M;
	case SPEED_2500:
		return PORT_SPEED_2_5G;
	case SPEED_5000:
		return PORT_SPEED_5G;
	case SPEED_10000:
		return PORT_SPEED_10G;
	default:
		return -1;
	}
}

static void rtl93xx_phylink_mac_config(struct dsa_switch *ds, int port, unsigned int mode,
				       const struct phylink_link_state *state)
{
	struct rtl93xx_priv *priv = ds->priv;
	int code = rtl93xx_speed_code(state->speed);
	int32 ret;

	if (code < 0)
		return;
	mutex_lock(&phy_mutex);
	ret = rtk_port_phyForceModeAbility_set(priv->unit, port, code, state->duplex, ENABLED);
	mutex_unlock(&phy_mutex);
	if (ret)
		dev_err(priv->dev, "(%s): Error force speed %d on port %d, error %s, code 0x%x",
			__func__, state->speed, port, rt_error_numToStr(ret), ret);
}

static void rtl93xx_phylink_mac_link_down(struct dsa_switch *ds, int port, unsigned int mode,
					  phy_interface_t interface)
{
	struct rtl93xx_priv *priv = ds->priv;

	if (port < 0 || port >= RTL93XX_MAX_PORTS)
		return;
	memset(&priv->ptp_port[port].config, 0, sizeof(priv->ptp_port[port].config));
}

/*
 * Tells phylink of the link changes the callback recorded, in process context. phylink is told only while
 * the switch is registered (so never of a phylink the core destroyed at unregistration), and only of the
 * ports it drives: those with an interface. A port whose interface could not be made keeps its switch
 * registered and still names the phylink destroyed with it.
 */
static void rtl93xx_link_work(struct work_struct *work)
{
	struct rtl93xx_priv *priv = container_of(work, struct rtl93xx_priv, link_work);
	unsigned long pending[BITS_TO_LONGS(RTL93XX_MAX_PORTS)];
	unsigned long dropped[BITS_TO_LONGS(RTL93XX_MAX_PORTS)];
	struct dsa_switch *ds = priv->ds;
	unsigned long flags;
	bool up;
	int port;

	spin_lock_irqsave(&rtl93xx_link_lock, flags);
	memcpy(pending, priv->link_pending, sizeof(pending));
	memcpy(dropped, priv->link_dropped, sizeof(dropped));
	bitmap_zero(priv->link_pending, RTL93XX_MAX_PORTS);
	bitmap_zero(priv->link_dropped, RTL93XX_MAX_PORTS);
	spin_unlock_irqrestore(&rtl93xx_link_lock, flags);

	mutex_lock(&rtl93xx_lock);
	for (port = 0; port < RTL93XX_MAX_PORTS; port++) {
		if (!test_bit(port, pending) || !priv->ports_live || port >= ds->num_ports ||
		    !dsa_is_user_port(ds, port) || !dsa_to_port(ds, port)->slave)
			continue;
		up = READ_ONCE(priv->port[port].link_up);
		/* a drop the link came back from before this ran, too */
		if (test_bit(port, dropped) || !up)
			dsa_port_phylink_mac_change(ds, port, false);
		if (up)
			dsa_port_phylink_mac_change(ds, port, true);
	}
	mutex_unlock(&rtl93xx_lock);
}

/*
 * Called by the SDK's link monitor in whichever context it runs (its thread, a softirq, an interrupt): it
 * takes no sleeping lock. It records the link for loop detection and leaves phylink to the link work.
 */
static int32 rtl93xx_link_change_cb(int32 unit, rtk_port_t port, rtk_port_linkStatus_t new_linkStatus,
				    void *pArg)
{
	struct rtl93xx_priv *priv;
	unsigned long flags;
	int32 ret = -1;

	spin_lock_irqsave(&rtl93xx_link_lock, flags);
	priv = rtl93xx_link_priv;
	if (priv) {
		ret = 0;
		if (port < RTL93XX_MAX_PORTS) {
			WRITE_ONCE(priv->port[port].link_up, new_linkStatus != PORT_LINKDOWN);
			__set_bit(port, priv->link_heard);
			__set_bit(port, priv->link_pending);
			if (new_linkStatus == PORT_LINKDOWN)
				__set_bit(port, priv->link_dropped);
			schedule_work(&priv->link_work);
		}
	}
	spin_unlock_irqrestore(&rtl93xx_link_lock, flags);
	return ret;
}

static void rtl93xx_link_watched_set(struct rtl93xx_priv *priv)
{
	unsigned long flags;

	spin_lock_irqsave(&rtl93xx_link_lock, flags);
	rtl93xx_link_priv = priv;
	spin_unlock_irqrestore(&rtl93xx_link_lock, flags);
}

/*
 * The links that were up before the monitor knew the callback (the module loaded again while ports are
 * up): each port's link as the chip has it, unless the callback told of the port meanwhile, which is as
 * new as the reading or newer.
 */
static void rtl93xx_link_read_all(struct rtl93xx_priv *priv)
{
	rtk_port_linkStatus_t link;
	rtk_port_media_t media;
	unsigned long flags;
	int32 ret;
	int port;

	rtl93xx_for_each_valid_port(priv->unit, port) {
		if (port >= RTL93XX_MAX_PORTS)
			continue;
		mutex_lock(&phy_mutex);
		ret = rtk_port_linkMedia_get(priv->unit, port, &link, &media);
		mutex_unlock(&phy_mutex);
		if (ret) {
			dev_err(priv->dev, "(%s): Error get link status on port %d, error %s, code 0x%x",
				__func__, port, rt_error_numToStr(ret), ret);
			continue;
		}
		spin_lock_irqsave(&rtl93xx_link_lock, flags);
		if (!test_bit(port, priv->link_heard))
			WRITE_ONCE(priv->port[port].link_up, link != PORT_LINKDOWN);
		spin_unlock_irqrestore(&rtl93xx_link_lock, flags);
	}
}

/* Watched before the monitor knows the callback, so that no change after is lost; then read once. */
static void rtl93xx_link_watch(struct rtl93xx_priv *priv)
{
	int32 ret;

	INIT_WORK(&priv->link_work, rtl93xx_link_work);
	rtl93xx_link_watched_set(priv);
	ret = rtk_port_linkMon_register(rtl93xx_link_change_cb, priv);
	if (ret) {
		rtl93xx_link_watched_set(NULL);
		dev_err(priv->dev, "(%s): Error register link monitor, error %s, code 0x%x",
			__func__, rt_error_numToStr(ret), ret);
		return;
	}
	priv->link_watched = true;
	rtl93xx_link_read_all(priv);
}

/*
 * The callback lets go of the record, the SDK forgets the callback (from here on it never calls into the
 * module), and the change last recorded is dropped.
 */
static void rtl93xx_link_unwatch(struct rtl93xx_priv *priv)
{
	int32 ret;

	if (!priv->link_watched)
		return;
	rtl93xx_link_watched_set(NULL);
	ret = rtk_port_linkMon_unregister(rtl93xx_link_change_cb);
	if (ret)
		dev_err(priv->dev, "(%s): Error unregister link monitor, error %s, code 0x%x",
			__func__, rt_error_numToStr(ret), ret);
	cancel_work_sync(&priv->link_work);
	priv->link_watched = false;
}

/* IP-address trap: frames to the switch's own IPv4 addresses go to the CPU port. */

static int32 trap2CPU_l3_packets_by_dst_ipv4(uint32 unit, __be32 addr, struct rtl93xx_priv *priv)
{
	rtk_acl_id_t entry = priv->acl_next_entry;
	uint8 template_data[2] = { 0x00, 0x00 };
	uint8 template_mask[2] = { 0x00, 0x01 };
	uint8 dip_data[4];
	uint8 dip_mask[4] = { 0xff, 0xff, 0xff, 0xff };
	rtk_acl_action_t action;
	int32 ret;

	ret = rtk_acl_ruleEntryField_write(unit, RTL93XX_PIE_PHASE, entry, RTL93XX_ACL_FIELD_TEMPLATE_ID,
					   template_data, template_mask);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(unit, ret,
				       "!rtkErr: rtk_acl_ruleEntryField_write for template_id fail (unit=%u)\n");
		return ret;
	}
	/* the address as it lies in memory: network byte order */
	memcpy(dip_data, &addr, sizeof(dip_data));
	ret = rtk_acl_ruleEntryField_write(unit, RTL93XX_PIE_PHASE, entry, RTL93XX_ACL_FIELD_DIP,
					   dip_data, dip_mask);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(unit, ret, "!rtkErr: rtk_acl_ruleEntryField_write for DMAC fail (unit=%u)\n");
		return ret;
	}
	memset(&action, 0, sizeof(action));
	ret = rtk_acl_ruleAction_get(unit, RTL93XX_PIE_PHASE, entry, &action);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(unit, ret, "!rtkErr: rtk_acl_ruleAction_get fail (unit=%u)\n");
		return ret;
	}
	action.word[RTL93XX_ACL_ACT_FWD_EN] = 1;
	action.word[RTL93XX_ACL_ACT_FWD_TYPE] = RTL93XX_ACL_FWD_TYPE_TO_PORT;
	action.word[RTL93XX_ACL_ACT_FWD_PORT] = unitMapStruct[unit].cpu_port;
	action.word[RTL93XX_ACL_ACT_FWD_FLAGS] &= ~RTL93XX_ACL_FWD_FLAG_SELECT;
	action.word[RTL93XX_ACL_ACT_FWD_UNIT] = unit;
	ret = rtk_acl_ruleAction_set(unit, RTL93XX_PIE_PHASE, entry, &action);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(unit, ret, "!rtkErr: rtk_acl_ruleAction_set fail (unit=%u)\n");
		return ret;
	}
	ret = rtk_acl_ruleValidate_set(unit, RTL93XX_PIE_PHASE, entry, 1);
	if (ret) {
		RTL93XX_SDK_ERR_REPORT(unit, ret, "!rtkErr: rtk_acl_ruleValidate_set fail (unit=%u)\n");
		return ret;
	}
	priv->acl_next_entry = entry + 1;
	return RT_ERR_OK;
}

/* Whether dev is the interface of one of the switch's user ports (RTNL keeps them as they are). */
static bool rtl93xx_is_port_dev(struct dsa_switch *ds, const struct net_device *dev)
{
	size_t port;

	for (port = 0; port < ds->num_ports; port++)
		if (dsa_is_user_port(ds, port) && ds->ports[port].slave == dev)
			return true;
	return false;
}

/*
 * Whether dev is a port of any DSA switch. 4.19 keeps dsa_slave_dev_check to net/dsa, but gives every
 * port's interface, of whichever switch, the same operations as ours.
 */
static bool rtl93xx_is_dsa_dev(struct rtl93xx_priv *priv, const struct net_device *dev)
{
	const struct net_device_ops *ops = READ_ONCE(priv->port_netdev_ops);

	return ops && dev->netdev_ops == ops;
}

/*
 * The switch port an address event concerns: the device itself, or a bridge's first DSA port. Either must
 * be a port of this switch, else the event is not ours.
 */
static struct net_device *rtl93xx_inetaddr_port_dev(struct rtl93xx_priv *priv, struct net_device *dev)
{
	struct net_device *lower;
	struct list_head *iter;

	if (!(dev->priv_flags & IFF_EBRIDGE))
		return rtl93xx_is_port_dev(priv->ds, dev) ? dev : NULL;
	netdev_for_each_lower_dev(dev, lower, iter) {
		if (rtl93xx_is_dsa_dev(priv, lower))
			return rtl93xx_is_port_dev(priv->ds, lower) ? lower : NULL;
	}
	return NULL;
}

/* Called from the blocking inetaddr chain: process context, RTNL held. */
static int rtl93xx_inetaddr_event(struct notifier_block *nb, unsigned long event, void *ptr)
{
	struct in_ifaddr *ifa = ptr;
	struct net_device *dev = ifa->ifa_dev->dev;
	struct rtl93xx_priv *priv;

	if (dev->flags & IFF_LOOPBACK || event != NETDEV_UP)
		return NOTIFY_DONE;
	/* no switch, a switch going away, or one that is not ours */
	priv = rtl93xx_bound_priv();
	if (!priv || !rtl93xx_inetaddr_port_dev(priv, dev))
		return NOTIFY_DONE;
	netdev_info(dev, "IP address added: %pI4 on %s\n", &ifa->ifa_local, dev->name);
	if (trap2CPU_l3_packets_by_dst_ipv4(priv->unit, ifa->ifa_local, priv))
		netdev_err(dev, "Failed add acl rule to trap ip addr\n");
	return NOTIFY_DONE;
}

static struct notifier_block rtl93xx_inetaddr_nb = {
	.notifier_call = rtl93xx_inetaddr_event,
};

static int rtl93xx_setup(struct dsa_switch *ds)
{
	struct rtl93xx_priv *priv = ds->priv;
	u32 cpu_port;
	rtk_mac_t mac;
	rtk_stp_mstiMode_t mstp_mode;
	int32 ret;

	priv->acl_next_entry = RTL93XX_ACL_ENTRY_FIRST_IP;
	priv->unit = hwp_myHwProfile->unit;

	dev_info(priv->dev, "rtl93xx DSA setup called\n");

	cpu_port = unitMapStruct[priv->unit].cpu_port;
	if (cpu_port >= ds->num_ports || !dsa_is_cpu_port(ds, cpu_port)) {
		dev_err(priv->dev, "port %d is not the CPU port\n", cpu_port);
		return -EINVAL;
	}

	ret = rtk_switch_mgmtMacAddr_get(priv->unit, &mac);
	if (ret)
		dev_err(priv->dev, "(%s): Error get mac addr, error %s, code 0x%x",
			__func__, rt_error_numToStr(ret), ret);
	else
		memcpy(priv->switch_mac, mac.octet, ETH_ALEN);

	rtl93xx_setup_pie_block0(priv);
	rtl93xx_setup_rx(priv);
	rtl93xx_lbd_init(priv);
	if (rtl93xx_ptp_init(priv))
		RTL93XX_INIT_MSG("DSAPORT: PTP init failed\n");
	rtl93xx_link_watch(priv);
	rtl93xx_setup_bpdu_trap(priv);

	ret = rtk_stp_mstpInstanceMode_get(priv->unit, &mstp_mode);
	if (ret)
		dev_err(priv->dev, "(%s): Error get stp mode, error %s, code 0x%x",
			__func__, rt_error_numToStr(ret), ret);
	else
		priv->mstp_mode = mstp_mode;

	if (genetlink_register() < 0)
		dev_err(priv->dev, "failed to register generic netlink family\n");
	else
		priv->genl_registered = true;

	priv->setup_done = true;
	return 0;
}

/*
 * Stops what set-up started; nothing when set-up never ran to its end. The core no longer hands the switch
 * frames: once the receive handlers running now have returned, no new work or queued frame can appear, and
 * the works, the clock and the queue go in that order (remove has taken the clock already).
 */
static void rtl93xx_teardown(struct rtl93xx_priv *priv)
{
	WRITE_ONCE(priv->stopping, true);
	if (!priv->setup_done)
		return;
	synchronize_net();
	if (priv->genl_registered) {
		genetlink_unregister();
		priv->genl_registered = false;
	}
	rtl93xx_link_unwatch(priv);
	rtl93xx_lbd_stop(priv);
	rtl93xx_ptp_exit(priv);
	priv->setup_done = false;
}

static enum dsa_tag_protocol rtl93xx_get_tag_protocol(struct dsa_switch *ds, int port)
{
	return DSA_TAG_PROTO_RTL93XX;
}

static u32 rtl93xx_get_phy_flags(struct dsa_switch *ds, int port)
{
	return 1;
}

static void rtl93xx_adjust_link(struct dsa_switch *ds, int port, struct phy_device *phydev)
{
}

static void rtl93xx_fixed_link_update(struct dsa_switch *ds, int port, struct fixed_phy_status *st)
{
}

static void rtl93xx_phylink_mac_link_up(struct dsa_switch *ds, int port, unsigned int mode,
					phy_interface_t interface, struct phy_device *phydev)
{
}

static void rtl93xx_phylink_fixed_state(struct dsa_switch *ds, int port, struct phylink_link_state *state)
{
}

static void rtl93xx_get_strings(struct dsa_switch *ds, int port, u32 stringset, u8 *data)
{
}

static void rtl93xx_get_ethtool_stats(struct dsa_switch *ds, int port, u64 *data)
{
}

static int rtl93xx_get_sset_count(struct dsa_switch *ds, int port, int sset)
{
	return 0;
}

static void rtl93xx_get_ethtool_phy_stats(struct dsa_switch *ds, int port, u64 *data)
{
}

static int rtl93xx_set_ageing_time(struct dsa_switch *ds, unsigned int msecs)
{
	return 0;
}

static int rtl93xx_port_bridge_join(struct dsa_switch *ds, int port, struct net_device *bridge)
{
	return 0;
}

static void rtl93xx_port_bridge_leave(struct dsa_switch *ds, int port, struct net_device *bridge)
{
}

static int rtl93xx_port_bridge_flags(struct dsa_switch *ds, int port, unsigned long flags)
{
	return 0;
}

static int rtl93xx_port_fdb_add(struct dsa_switch *ds, int port, const unsigned char *addr, u16 vid)
{
	return 0;
}

static int rtl93xx_port_fdb_del(struct dsa_switch *ds, int port, const unsigned char *addr, u16 vid)
{
	return 0;
}

static int rtl93xx_port_fdb_dump(struct dsa_switch *ds, int port, dsa_fdb_dump_cb_t *cb, void *data)
{
	return 0;
}

static int rtl93xx_port_mdb_prepare(struct dsa_switch *ds, int port, const struct switchdev_obj_port_mdb *mdb)
{
	return 0;
}

static int rtl93xx_port_mirror_add(struct dsa_switch *ds, int port, struct dsa_mall_mirror_tc_entry *mirror,
				   bool ingress)
{
	return 0;
}

static void rtl93xx_port_mirror_del(struct dsa_switch *ds, int port, struct dsa_mall_mirror_tc_entry *mirror)
{
}

const struct dsa_switch_ops rtl93xx_switch_ops = {
	.get_tag_protocol	= rtl93xx_get_tag_protocol,
	.setup			= rtl93xx_setup,
	.get_phy_flags		= rtl93xx_get_phy_flags,
	.adjust_link		= rtl93xx_adjust_link,
	.fixed_link_update	= rtl93xx_fixed_link_update,
	.phylink_validate	= rtl93xx_phylink_validate,
	.phylink_mac_link_state	= rtl93xx_phylink_mac_link_state,
	.phylink_mac_config	= rtl93xx_phylink_mac_config,
	.phylink_mac_link_down	= rtl93xx_phylink_mac_link_down,
	.phylink_mac_link_up	= rtl93xx_phylink_mac_link_up,
	.phylink_fixed_state	= rtl93xx_phylink_fixed_state,
	.get_strings		= rtl93xx_get_strings,
	.get_ethtool_stats	= rtl93xx_get_ethtool_stats,
	.get_sset_count		= rtl93xx_get_sset_count,
	.get_ethtool_phy_stats	= rtl93xx_get_ethtool_phy_stats,
	.get_ts_info		= rtl93xx_get_ts_info,
	.port_enable		= rtl93xx_port_enable,
	.port_disable		= rtl93xx_port_disable,
	.set_ageing_time	= rtl93xx_set_ageing_time,
	.port_bridge_join	= rtl93xx_port_bridge_join,
	.port_bridge_leave	= rtl93xx_port_bridge_leave,
	.port_stp_state_set	= rtl93xx_port_stp_state_set,
	.port_stp_enable	= rtl93xx_port_stp_enable,
	.port_fast_age		= rtl93xx_port_fast_age,
	.port_bridge_flags	= rtl93xx_port_bridge_flags,
	.port_vlan_add		= rtl93xx_port_vlan_add,
	.port_vlan_del		= rtl93xx_port_vlan_del,
	.port_fdb_add		= rtl93xx_port_fdb_add,
	.port_fdb_del		= rtl93xx_port_fdb_del,
	.port_fdb_dump		= rtl93xx_port_fdb_dump,
	.port_mdb_prepare	= rtl93xx_port_mdb_prepare,
	.port_mdb_add		= rtl93xx_port_mdb_add,
	.port_mdb_del		= rtl93xx_port_mdb_del,
	.port_mirror_add	= rtl93xx_port_mirror_add,
	.port_mirror_del	= rtl93xx_port_mirror_del,
	.port_hwtstamp_get	= rtl93xx_port_hwtstamp_get,
	.port_hwtstamp_set	= rtl93xx_port_hwtstamp_set,
	.port_txtstamp		= rtl93xx_port_txtstamp,
	.port_rxtstamp		= rtl93xx_port_rxtstamp,
	.port_loop_detected	= rtl93xx_port_loop_detected,
};

/* The record becomes the bound one, unless another device is bound: the module serves one switch. */
static bool rtl93xx_claim(struct rtl93xx_priv *priv)
{
	bool claimed;

	mutex_lock(&rtl93xx_lock);
	claimed = !rtl93xx_bound;
	if (claimed)
		rtl93xx_bound = priv;
	mutex_unlock(&rtl93xx_lock);
	return claimed;
}

static void rtl93xx_release(struct rtl93xx_priv *priv)
{
	mutex_lock(&rtl93xx_lock);
	if (rtl93xx_bound == priv)
		rtl93xx_bound = NULL;
	mutex_unlock(&rtl93xx_lock);
}

/* The ports' interfaces exist (set after registration) or are about to go (cleared before it is undone). */
static void rtl93xx_set_ports_live(struct rtl93xx_priv *priv, bool live)
{
	const struct net_device_ops *ops = NULL;
	struct dsa_switch *ds = priv->ds;
	size_t port;

	for (port = 0; live && !ops && port < ds->num_ports; port++)
		if (dsa_is_user_port(ds, port) && ds->ports[port].slave)
			ops = ds->ports[port].slave->netdev_ops;
	WRITE_ONCE(priv->port_netdev_ops, ops);
	mutex_lock(&rtl93xx_lock);
	priv->ports_live = live;
	mutex_unlock(&rtl93xx_lock);
}

static int rtl93xx_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct rtl93xx_priv *priv;
	struct dsa_switch *ds;
	int err;

	RTL93XX_INIT_MSG("DSAPORT Driver Module Initialize\n");

	priv = devm_kzalloc(dev, sizeof(*priv), GFP_KERNEL);
	if (!priv) {
		printk("Error allocate priv");
		return -ENOMEM;
	}
	ds = dsa_switch_alloc(dev, RTL93XX_NUM_PORTS);
	if (!ds) {
		printk("Error allocate dsa switch");
		return -ENOMEM;
	}
	priv->dev = dev;
	priv->ds = ds;
	ds->priv = priv;
	ds->ops = &rtl93xx_switch_ops;
	if (!rtl93xx_claim(priv)) {
		dev_err(dev, "only one RTL93xx switch is supported\n");
		return -EBUSY;
	}
	platform_set_drvdata(pdev, priv);

	register_inetaddr_notifier(&rtl93xx_inetaddr_nb);

	err = dsa_register_switch(ds);
	if (err)
		goto undo_setup;
	rtl93xx_set_ports_live(priv, true);
	return 0;

undo_setup:
	rtl93xx_teardown(priv);
	unregister_inetaddr_notifier(&rtl93xx_inetaddr_nb);
	rtl93xx_release(priv);
	return err;
}

/*
 * The PTP clock, the address notifier, then the switch: the core stops its ports and closes them, calling
 * the port operations while everything else is whole; then what set-up started, then the record. The clock
 * goes before the switch because its worker hands frames up naming the ports' interfaces, which
 * unregistering the switch frees; once the receive handlers running now have returned, none queues a frame
 * for it.
 */
static int rtl93xx_remove(struct platform_device *pdev)
{
	struct rtl93xx_priv *priv = platform_get_drvdata(pdev);

	WRITE_ONCE(priv->stopping, true);
	rtl93xx_set_ports_live(priv, false);
	synchronize_net();
	rtl93xx_ptp_exit(priv);
	unregister_inetaddr_notifier(&rtl93xx_inetaddr_nb);
	dsa_unregister_switch(priv->ds);
	rtl93xx_teardown(priv);
	rtl93xx_release(priv);
	return 0;
}

static const struct of_device_id rtl93xx_of_match[] = {
	{ .compatible = "realtek,dsaport" },
	{ /* sentinel */ },
};
MODULE_DEVICE_TABLE(of, rtl93xx_of_match);

static struct platform_driver rtl93xx_driver = {
	.probe	= rtl93xx_probe,
	.remove	= rtl93xx_remove,
	.driver	= {
		.name		= "rtl93xx-dsa",
		.of_match_table	= rtl93xx_of_match,
	},
};

static int __init rtl93xx_init(void)
{
	return platform_driver_register(&rtl93xx_driver);
}
module_init(rtl93xx_init);

static void __exit rtl93xx_exit(void)
{
	platform_driver_unregister(&rtl93xx_driver);
	/* the completion of a frame still with the packet driver calls into this module */
	dsaport_raw_packet_drain();
}
module_exit(rtl93xx_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("DSA driver for RTL93xx switch");
