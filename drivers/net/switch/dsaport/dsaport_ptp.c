// SPDX-License-Identifier: GPL-2.0
/*
 * dsaport: the PTP hardware clock and per-port hardware timestamping.
 *
 * The time lives in the chip's PTP PHYs of two families (types 15 and 22). One PHY, the reference, is
 * read; every change is applied to all of them, and when both families are present a GPIO toggle makes
 * the type-22 PHYs take the new time at once while the type-15 ones are corrected by the time the toggle
 * took. Type-15 ports give receive timestamps from the chip; type-22 ports carry a partial timestamp in
 * the frame, completed with the offset between the clock and the raw monotonic clock.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/err.h>
#include <linux/if_ether.h>
#include <linux/ethtool.h>
#include <linux/math64.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/netdevice.h>
#include <linux/net_tstamp.h>
#include <linux/ptp_classify.h>
#include <linux/ptp_clock_kernel.h>
#include <linux/rtnetlink.h>
#include <linux/skbuff.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <asm/unaligned.h>
#include <net/dsa.h>

#include <rtk/port.h>
#include <rtk/switch.h>
#include <rtk/time.h>
#include <rtk/trap.h>
#include <drv/gpio/generalCtrl_gpio.h>

#include "dsaport.h"

#define RTL93XX_PHY_TYPE_15		15
#define RTL93XX_PHY_TYPE_22		22

/* PTP operations of a PHY's operation record. */
#define RTL93XX_PTP_OPER_NONE		0
#define RTL93XX_PTP_OPER_SET_TIME	3
#define RTL93XX_PTP_OPER_SET_FREQ	4

/* Nominal frequency words of the two families. */
#define RTL93XX_FREQ_WORD_22		(1ULL << 28)
#define RTL93XX_FREQ_WORD_15		(1ULL << 27)
/* Scaled ppm (ppm x 65536) per unit of the nominal word: 65536 x 10^6. */
#define RTL93XX_SCALED_PPM_UNIT		65536000000ULL

/* From this many seconds on, seconds x 10^9 no longer fits a kernel time. */
#define RTL93XX_KTIME_MAX_SEC		9223372036ULL
#define RTL93XX_RESYNC_NS		3000000000LL

#define RTL93XX_PTP_HEADER_LEN		34
#define RTL93XX_PTP_PARTIAL_TS_OFFSET	16
#define RTL93XX_PTP_SEQUENCE_OFFSET	30
#define RTL93XX_PARTIAL_SEC_SHIFT	30
#define RTL93XX_PARTIAL_NSEC_MASK	0x3fffffff

#define RTL93XX_MGMT_TYPE_PTP		9
#define RTL93XX_MGMT_ACTION_DROP	0

/* What the receive path notes in a deferred frame's control block. */
struct rtl93xx_ptp_cb {
	u32 partial_ts;
	u16 sequence;
	u8 msg_type;
	int port;
};

#define RTL93XX_PTP_CB(skb) ((struct rtl93xx_ptp_cb *)(skb)->cb)

/* The base ports of the PTP PHYs of each family. */
struct rtl93xx_ptp_masks {
	rtk_portmask_t mask15;
	rtk_portmask_t mask22;
};

static struct rtl93xx_priv *rtl93xx_ptp_priv(struct ptp_clock_info *info)
{
	return container_of(info, struct rtl93xx_priv, ptp_info);
}

static const rt_hwDescp_t *rtl93xx_hw(const struct rtl93xx_priv *priv)
{
	return unitMapStruct[priv->unit].hwDescp;
}

static u32 rtl93xx_phy_count(const struct rtl93xx_priv *priv)
{
	const rt_hwDescp_t *hw = rtl93xx_hw(priv);

	return hw ? min(hw->phy_num, (u32)RTK_MAX_PHY_PER_UNIT) : 0;
}

static void rtl93xx_mask_add(rtk_portmask_t *mask, u32 port)
{
	if (port < RTK_MAX_NUM_OF_PORTS)
		mask->bits[port / 32] |= 1U << (port % 32);
}

static bool rtl93xx_mask_empty(const rtk_portmask_t *mask)
{
	return !mask->bits[0] && !mask->bits[1];
}

static s64 rtl93xx_raw_ns(void)
{
	return ktime_to_ns(ktime_get_raw());
}

/* seconds and nanoseconds as one kernel time, saturated where it no longer fits */
static s64 rtl93xx_timestamp_ns(const rtk_time_timeStamp_t *ts, u32 nsec)
{
	if (ts->sec >= RTL93XX_KTIME_MAX_SEC)
		return KTIME_MAX;
	return (s64)ts->sec * NSEC_PER_SEC + nsec;
}

static void rtl93xx_ptp_note_sync(struct rtl93xx_priv *priv, s64 clock_ns, s64 raw_ns)
{
	unsigned long flags;

	spin_lock_irqsave(&priv->phc_lock, flags);
	priv->offset = clock_ns - raw_ns;
	priv->last_sync = raw_ns;
	spin_unlock_irqrestore(&priv->phc_lock, flags);
}

/* Writes a type-22 PHY's operation when it changes; PHYs beyond the records are written every time. */
static int32 rtl93xx_ptp_set_oper(struct rtl93xx_priv *priv, u32 k, u32 oper)
{
	rtk_time_ptpOperCfg_t record = { oper, 1, 1 };
	u32 base = rtl93xx_hw(priv)->phy[k].mac_id;
	int32 ret;

	if (k < RTL93XX_MAX_PTP_PHYS && priv->phy_oper[k].oper == oper)
		return RT_ERR_OK;
	ret = rtk_time_portPtpOper_set(priv->unit, base, &record);
	if (ret == RT_ERR_OK && k < RTL93XX_MAX_PTP_PHYS)
		priv->phy_oper[k] = record;
	return ret;
}

static void rtl93xx_ptp_gpio_toggle(struct rtl93xx_priv *priv)
{
	priv->gpio_value = !priv->gpio_value;
	drv_generalCtrlGPIO_dataBit_set(priv->unit, priv->gpio_dev, priv->gpio_pin, priv->gpio_value);
}

/* Called with phy_mutex held: type-22 PHYs prepared for a time change, both masks filled. */
static int rtl93xx_ptp_phy_walk(struct rtl93xx_priv *priv, struct rtl93xx_ptp_masks *masks)
{
	const rt_hwDescp_t *hw = rtl93xx_hw(priv);
	u32 k;

	memset(masks, 0, sizeof(*masks));
	for (k = 0; k < rtl93xx_phy_count(priv); k++) {
		if (hw->phy[k].chip == RTL93XX_PHY_TYPE_22) {
			if (rtl93xx_ptp_set_oper(priv, k, RTL93XX_PTP_OPER_SET_TIME))
				return -EIO;
			rtl93xx_mask_add(&masks->mask22, hw->phy[k].mac_id);
		} else if (hw->phy[k].chip == RTL93XX_PHY_TYPE_15) {
			rtl93xx_mask_add(&masks->mask15, hw->phy[k].mac_id);
		}
	}
	return 0;
}

/* The type-22 PHYs take the new time on the toggle; the type-15 ones are moved on by its duration. */
static int32 rtl93xx_ptp_cross_family_step(struct rtl93xx_priv *priv, const rtk_portmask_t *mask15)
{
	rtk_time_timeStamp_t took = { 0, 0 };
	s64 t0, t1;
	int32 ret;

	t0 = rtl93xx_raw_ns();
	rtl93xx_ptp_gpio_toggle(priv);
	t1 = rtl93xx_raw_ns();
	took.nsec = (u32)(t1 - t0);
	mutex_lock(&phy_mutex);
	rtk_time_portRefTimeAdjust_set(priv->unit, *mask15, RTK_TIME_ADJUST_FORWARD, took, 0);
	ret = rtk_time_portPtpBcastOper_set(priv->unit, *mask15, RTL93XX_PTP_OPER_SET_TIME);
	mutex_unlock(&phy_mutex);
	return ret;
}

static int rtl93xx_ptp_gettime(struct ptp_clock_info *info, struct timespec64 *ts)
{
	struct rtl93xx_priv *priv = rtl93xx_ptp_priv(info);
	rtk_time_timeStamp_t now;
	int err = 0;
	s64 t0;

	/* the offset noted must not outlive a change or the set-up made after the time was read */
	mutex_lock(&priv->ptp_mutex);
	t0 = rtl93xx_raw_ns();
	mutex_lock(&phy_mutex);
	if (rtk_time_portRefTime_get(priv->unit, rtl93xx_hw(priv)->phy[priv->ref_phy].mac_id, &now))
		err = -EBUSY;
	mutex_unlock(&phy_mutex);
	if (!err) {
		ts->tv_sec = now.sec;
		ts->tv_nsec = now.nsec;
		/* a clock that never ran */
		if (!now.sec && !now.nsec)
			err = -EBUSY;
		else
			rtl93xx_ptp_note_sync(priv, (s64)now.sec * NSEC_PER_SEC + now.nsec, t0);
	}
	mutex_unlock(&priv->ptp_mutex);
	return err;
}

static int rtl93xx_ptp_settime(struct ptp_clock_info *info, const struct timespec64 *ts)
{
	struct rtl93xx_priv *priv = rtl93xx_ptp_priv(info);
	rtk_time_timeStamp_t time = { ts->tv_sec, ts->tv_nsec };
	struct rtl93xx_ptp_masks masks;
	int err = 0;
	s64 t0;

	/* the PTP core passes the caller's time on unchecked: the chip and the offset take only a kernel time */
	if (!timespec64_valid_strict(ts))
		return -EINVAL;
	mutex_lock(&priv->ptp_mutex);
	t0 = rtl93xx_raw_ns();
	mutex_lock(&phy_mutex);
	err = rtl93xx_ptp_phy_walk(priv, &masks);
	if (!err && !rtl93xx_mask_empty(&masks.mask22) &&
	    rtk_time_portRefTime_set(priv->unit, masks.mask22, time, 0))
		err = -EIO;
	/* the type-15 PHYs take a staged time on the broadcast: a failed stage must not be executed */
	if (!err && !rtl93xx_mask_empty(&masks.mask15) &&
	    (rtk_time_portRefTime_set(priv->unit, masks.mask15, time, 0) ||
	     rtk_time_portPtpBcastOper_set(priv->unit, masks.mask15, RTL93XX_PTP_OPER_SET_TIME)))
		err = -EIO;
	mutex_unlock(&phy_mutex);
	if (!err && !rtl93xx_mask_empty(&masks.mask22) && !rtl93xx_mask_empty(&masks.mask15) &&
	    rtl93xx_ptp_cross_family_step(priv, &masks.mask15))
		err = -EIO;
	if (!err)
		rtl93xx_ptp_note_sync(priv, ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec, t0);
	mutex_unlock(&priv->ptp_mutex);
	return err;
}

static int rtl93xx_ptp_adjtime(struct ptp_clock_info *info, s64 delta)
{
	struct rtl93xx_priv *priv = rtl93xx_ptp_priv(info);
	u32 sign = delta < 0 ? RTK_TIME_ADJUST_BACKWARD : RTK_TIME_ADJUST_FORWARD;
	/* |delta| without overflowing on the most negative value */
	u64 magnitude = delta < 0 ? (u64)(-(delta + 1)) + 1 : (u64)delta;
	rtk_time_timeStamp_t step;
	struct rtl93xx_ptp_masks masks;
	unsigned long flags;
	int err;

	if (!delta)
		return 0;
	step.sec = div_u64_rem(magnitude, NSEC_PER_SEC, &step.nsec);

	mutex_lock(&priv->ptp_mutex);
	mutex_lock(&phy_mutex);
	err = rtl93xx_ptp_phy_walk(priv, &masks);
	if (!err && !rtl93xx_mask_empty(&masks.mask22) &&
	    rtk_time_portRefTimeAdjust_set(priv->unit, masks.mask22, sign, step, 0))
		err = -EIO;
	if (!err && !rtl93xx_mask_empty(&masks.mask15) &&
	    (rtk_time_portRefTimeAdjust_set(priv->unit, masks.mask15, sign, step, 0) ||
	     rtk_time_portPtpBcastOper_set(priv->unit, masks.mask15, RTL93XX_PTP_OPER_SET_TIME)))
		err = -EIO;
	mutex_unlock(&phy_mutex);
	if (!err && !rtl93xx_mask_empty(&masks.mask22) && !rtl93xx_mask_empty(&masks.mask15) &&
	    rtl93xx_ptp_cross_family_step(priv, &masks.mask15))
		err = -EIO;
	if (!err) {
		spin_lock_irqsave(&priv->phc_lock, flags);
		priv->offset = (s64)((u64)priv->offset + (u64)delta);
		spin_unlock_irqrestore(&priv->phc_lock, flags);
	}
	mutex_unlock(&priv->ptp_mutex);
	return err;
}

static int rtl93xx_ptp_adjfine(struct ptp_clock_info *info, long scaled_ppm)
{
	struct rtl93xx_priv *priv = rtl93xx_ptp_priv(info);
	const rt_hwDescp_t *hw = rtl93xx_hw(priv);
	bool slower = scaled_ppm < 0;
	u64 m = slower ? (u64)(-(scaled_ppm + 1)) + 1 : (u64)scaled_ppm;
	u64 c22 = div64_u64(m << 28, RTL93XX_SCALED_PPM_UNIT);
	u64 c15 = div64_u64(m << 27, RTL93XX_SCALED_PPM_UNIT);
	u32 word22 = (u32)(slower ? RTL93XX_FREQ_WORD_22 - c22 : RTL93XX_FREQ_WORD_22 + c22);
	u32 word15 = (u32)(slower ? RTL93XX_FREQ_WORD_15 - c15 : RTL93XX_FREQ_WORD_15 + c15);
	rtk_portmask_t mask15 = { { 0, 0 } };
	int err = 0;
	u32 k;

	mutex_lock(&priv->ptp_mutex);
	mutex_lock(&phy_mutex);
	for (k = 0; k < rtl93xx_phy_count(priv) && !err; k++) {
		if (hw->phy[k].chip == RTL93XX_PHY_TYPE_15) {
			rtl93xx_mask_add(&mask15, hw->phy[k].mac_id);
		} else if (hw->phy[k].chip == RTL93XX_PHY_TYPE_22) {
			rtl93xx_ptp_set_oper(priv, k, RTL93XX_PTP_OPER_SET_FREQ);
			if (rtk_time_portPtpRefTimeFreqCfg_set(priv->unit, hw->phy[k].mac_id, word22, 0))
				err = -EBUSY;
		}
	}
	if (!err && !rtl93xx_mask_empty(&mask15) && rtk_time_portRefTimeFreq_set(priv->unit, mask15, word15))
		err = -EBUSY;
	mutex_unlock(&phy_mutex);
	if (!err)
		rtl93xx_ptp_gpio_toggle(priv);
	mutex_unlock(&priv->ptp_mutex);
	return err;
}

static int rtl93xx_ptp_getcrosststamp(struct ptp_clock_info *info, struct system_device_crosststamp *cts)
{
	struct rtl93xx_priv *priv = rtl93xx_ptp_priv(info);
	rtk_time_timeStamp_t now;
	int32 ret;

	mutex_lock(&phy_mutex);
	ret = rtk_time_portRefTime_get(priv->unit, rtl93xx_hw(priv)->phy[priv->ref_phy].mac_id, &now);
	mutex_unlock(&phy_mutex);
	if (ret)
		return -EIO;
	cts->device = rtl93xx_timestamp_ns(&now, now.nsec % NSEC_PER_SEC);
	cts->sys_realtime = ktime_get_real();
	cts->sys_monoraw = ktime_get_raw();
	return 0;
}

static int rtl93xx_ptp_enable(struct ptp_clock_info *info, struct ptp_clock_request *request, int on)
{
	struct rtl93xx_priv *priv = rtl93xx_ptp_priv(info);

	dev_info(priv->dev, "[%s]: PHC [%d]\n", __func__, priv->phc_index);
	return 0;
}

/* Resynchronises the offset when the last sync is 3 s old (or the raw clock went back). */
static void rtl93xx_ptp_resync(struct rtl93xx_priv *priv)
{
	rtk_time_timeStamp_t now;
	unsigned long flags;
	s64 raw = rtl93xx_raw_ns(), last, t0;
	int32 ret;

	spin_lock_irqsave(&priv->phc_lock, flags);
	last = (s64)priv->last_sync;
	spin_unlock_irqrestore(&priv->phc_lock, flags);
	if (raw >= last && raw - last < RTL93XX_RESYNC_NS)
		return;
	/* as gettime: a change made after the read must not be undone by the note */
	mutex_lock(&priv->ptp_mutex);
	t0 = rtl93xx_raw_ns();
	mutex_lock(&phy_mutex);
	ret = rtk_time_portRefTime_get(priv->unit, rtl93xx_hw(priv)->phy[priv->ref_phy].mac_id, &now);
	mutex_unlock(&phy_mutex);
	if (ret == RT_ERR_OK)
		rtl93xx_ptp_note_sync(priv, (s64)now.sec * NSEC_PER_SEC + now.nsec, t0);
	mutex_unlock(&priv->ptp_mutex);
}

/* The latest second not after the estimate whose two lowest bits are those of the partial stamp. */
static s64 rtl93xx_ptp_complete_partial(struct rtl93xx_priv *priv, u32 partial)
{
	u64 s2 = partial >> RTL93XX_PARTIAL_SEC_SHIFT, es, seconds;
	unsigned long flags;
	s64 est;

	spin_lock_irqsave(&priv->phc_lock, flags);
	est = rtl93xx_raw_ns() + priv->offset;
	spin_unlock_irqrestore(&priv->phc_lock, flags);
	es = est > 0 ? div_u64((u64)est, NSEC_PER_SEC) : 0;
	seconds = es >= s2 ? ((es - s2) & ~3ULL) + s2 : s2;
	return (s64)(seconds * NSEC_PER_SEC) + (partial & RTL93XX_PARTIAL_NSEC_MASK);
}

static s64 rtl93xx_ptp_rx_timestamp(struct rtl93xx_priv *priv, const struct rtl93xx_ptp_cb *cb)
{
	rtk_time_ptpIdentifier_t id = { cb->msg_type, cb->sequence };
	rtk_time_timeStamp_t ts;
	int32 ret;

	switch (unitMapStruct[priv->unit].phyType[cb->port]) {
	case RTL93XX_PHY_TYPE_15:
		mutex_lock(&phy_mutex);
		ret = rtk_time_portPtpRxTimestamp_get(priv->unit, cb->port, id, &ts);
		mutex_unlock(&phy_mutex);
		return ret ? 0 : rtl93xx_timestamp_ns(&ts, ts.nsec);
	case RTL93XX_PHY_TYPE_22:
		return rtl93xx_ptp_complete_partial(priv, cb->partial_ts);
	default:
		return 0;
	}
}

static long rtl93xx_ptp_aux_work(struct ptp_clock_info *info)
{
	struct rtl93xx_priv *priv = rtl93xx_ptp_priv(info);
	struct sk_buff *skb;

	rtl93xx_ptp_resync(priv);
	while ((skb = skb_dequeue(&priv->rx_ts_queue)) != NULL) {
		skb_hwtstamps(skb)->hwtstamp = ns_to_ktime(rtl93xx_ptp_rx_timestamp(priv, RTL93XX_PTP_CB(skb)));
		/* the clock's worker thread is process context */
		netif_rx_ni(skb);
	}
	atomic_set(&priv->aux_pending, 0);
	/*
	 * A frame queued after the queue ran dry found the worker still marked busy. Paired with the barrier
	 * in the receive path: either this run sees the frame or that path sees the flag down.
	 */
	smp_mb();
	if (!skb_queue_empty(&priv->rx_ts_queue) && atomic_cmpxchg(&priv->aux_pending, 0, 1) == 0)
		return 0;
	return -1;
}

/* The PTP header of a frame of this class, or NULL when the frame is too short to hold one. */
static u8 *rtl93xx_ptp_find_header(struct sk_buff *skb, unsigned int type)
{
	u8 *data = skb_mac_header(skb);
	unsigned int offset = (type & PTP_CLASS_VLAN) ? 4 : 0;

	switch (type & PTP_CLASS_PMASK) {
	case PTP_CLASS_IPV4:
		if (skb->len + ETH_HLEN < offset + ETH_HLEN + 1)
			return NULL;
		offset += ETH_HLEN + ((data[offset + ETH_HLEN] & 0x0f) << 2) + 8;
		break;
	case PTP_CLASS_IPV6:
		offset += ETH_HLEN + 40 + 8;
		break;
	case PTP_CLASS_L2:
		offset += ETH_HLEN;
		break;
	default:
		return NULL;
	}
	if (skb->len + ETH_HLEN < offset + RTL93XX_PTP_HEADER_LEN)
		return NULL;
	return data + offset;
}

int rtl93xx_get_ts_info(struct dsa_switch *ds, int port, struct ethtool_ts_info *info)
{
	struct rtl93xx_priv *priv = ds->priv;

	if (port < 0 || port >= RTL93XX_MAX_PORTS || !priv->ptp_port[port].ptp_capable)
		return -EOPNOTSUPP;
	info->so_timestamping = SOF_TIMESTAMPING_TX_HARDWARE | SOF_TIMESTAMPING_RX_HARDWARE |
				SOF_TIMESTAMPING_RAW_HARDWARE;
	info->phc_index = priv->phc_index;
	info->tx_types = (1 << HWTSTAMP_TX_OFF) | (1 << HWTSTAMP_TX_ON);
	info->rx_filters = (1 << HWTSTAMP_FILTER_NONE) | (1 << HWTSTAMP_FILTER_PTP_V2_L4_EVENT) |
			   (1 << HWTSTAMP_FILTER_PTP_V2_L2_EVENT) | (1 << HWTSTAMP_FILTER_PTP_V2_EVENT);
	return 0;
}

int rtl93xx_port_hwtstamp_get(struct dsa_switch *ds, int port, struct ifreq *ifr)
{
	struct rtl93xx_priv *priv = ds->priv;

	if (port < 0 || port >= RTL93XX_MAX_PORTS)
		return -EOPNOTSUPP;
	if (copy_to_user(ifr->ifr_data, &priv->ptp_port[port].config, sizeof(struct hwtstamp_config)))
		return -EFAULT;
	return 0;
}

/* The receive filters the port can honour, each widened to the event filter that covers it. */
static int rtl93xx_map_rx_filter(int filter)
{
	switch (filter) {
	case HWTSTAMP_FILTER_NONE:
		return HWTSTAMP_FILTER_NONE;
	case HWTSTAMP_FILTER_PTP_V2_L4_EVENT:
	case HWTSTAMP_FILTER_PTP_V2_L4_SYNC:
	case HWTSTAMP_FILTER_PTP_V2_L4_DELAY_REQ:
		return HWTSTAMP_FILTER_PTP_V2_L4_EVENT;
	case HWTSTAMP_FILTER_PTP_V2_L2_EVENT:
	case HWTSTAMP_FILTER_PTP_V2_L2_SYNC:
	case HWTSTAMP_FILTER_PTP_V2_L2_DELAY_REQ:
		return HWTSTAMP_FILTER_PTP_V2_L2_EVENT;
	case HWTSTAMP_FILTER_PTP_V2_EVENT:
	case HWTSTAMP_FILTER_PTP_V2_SYNC:
	case HWTSTAMP_FILTER_PTP_V2_DELAY_REQ:
		return HWTSTAMP_FILTER_PTP_V2_EVENT;
	default:
		return -ERANGE;
	}
}

int rtl93xx_port_hwtstamp_set(struct dsa_switch *ds, int port, struct ifreq *ifr)
{
	struct rtl93xx_priv *priv = ds->priv;
	struct hwtstamp_config config;
	bool tx_on, rx_on;
	u32 ptp_phy_port;
	rtk_mac_t mac;
	int filter;
	int32 ret;

	if (port < 0 || port >= RTL93XX_MAX_PORTS || !priv->ptp_port[port].ptp_capable)
		return -EOPNOTSUPP;
	if (copy_from_user(&config, ifr->ifr_data, sizeof(config)))
		return -EFAULT;
	/* reserved for flags to come, as mainline drivers answer */
	if (config.flags)
		return -EINVAL;
	if (config.tx_type != HWTSTAMP_TX_OFF && config.tx_type != HWTSTAMP_TX_ON)
		return -ERANGE;
	filter = rtl93xx_map_rx_filter(config.rx_filter);
	if (filter < 0)
		return -ERANGE;
	config.rx_filter = filter;
	tx_on = config.tx_type == HWTSTAMP_TX_ON;
	rx_on = filter != HWTSTAMP_FILTER_NONE;
	priv->ptp_port[port].config = config;

	memset(&mac, 0, sizeof(mac));
	if (unitMapStruct[priv->unit].phyType[port] == RTL93XX_PHY_TYPE_15 &&
	    rtk_switch_mgmtMacAddr_get(priv->unit, &mac))
		memset(&mac, 0, sizeof(mac));
	ptp_phy_port = unitMapStruct[priv->unit].ptpPhyPort[port];
	mutex_lock(&phy_mutex);
	if (rtk_time_portPtpMacAddr_set(priv->unit, ptp_phy_port, &mac) == RT_ERR_OK)
		rtk_time_portPtpMacAddrRange_set(priv->unit, ptp_phy_port, 0);
	mutex_unlock(&phy_mutex);

	ret = rtk_trap_portMgmtFrameAction_set(priv->unit, port, RTL93XX_MGMT_TYPE_PTP,
					       rx_on ? RTL93XX_MGMT_ACTION_TRAP : RTL93XX_MGMT_ACTION_DROP);
	if (ret)
		return -EBUSY;
	mutex_lock(&phy_mutex);
	ret = rtk_time_portPtpEnable_set(priv->unit, port, tx_on || rx_on ? ENABLED : DISABLED);
	if (!ret)
		ret = rtk_time_portPtpInterruptEnable_set(priv->unit, port, tx_on || rx_on ? ENABLED : DISABLED);
	if (!ret && unitMapStruct[priv->unit].phyType[port] == RTL93XX_PHY_TYPE_22)
		ret = rtk_port_linkDownPowerSavingEnable_set(priv->unit, port, DISABLED);
	mutex_unlock(&phy_mutex);
	if (ret)
		return -EBUSY;
	if (copy_to_user(ifr->ifr_data, &config, sizeof(config)))
		return -EFAULT;
	return 0;
}

bool rtl93xx_port_txtstamp(struct dsa_switch *ds, int port, struct sk_buff *clone, unsigned int type)
{
	if ((skb_shinfo(clone)->tx_flags & SKBTX_HW_TSTAMP) && rtl93xx_ptp_find_header(clone, type))
		skb_shinfo(clone)->tx_flags |= SKBTX_IN_PROGRESS;
	return false;
}

/* Runs in the receive softirq; a frame kept here is the clock worker's to hand up. */
bool rtl93xx_port_rxtstamp(struct dsa_switch *ds, int port, struct sk_buff *skb, unsigned int type)
{
	struct rtl93xx_priv *priv = ds->priv;
	struct sk_buff_head *queue = &priv->rx_ts_queue;
	struct rtl93xx_ptp_cb cb;
	struct ptp_clock *clock;
	unsigned long flags;
	u32 overflow = 0;
	bool full;
	u8 *header;

	if (READ_ONCE(priv->stopping))
		return false;
	clock = READ_ONCE(priv->ptp_clock);
	if (!clock || port < 0 || port >= RTL93XX_MAX_PORTS)
		return false;
	header = rtl93xx_ptp_find_header(skb, type);
	if (!header)
		return false;
	cb.msg_type = header[0] & 0x0f;
	cb.sequence = get_unaligned_be16(header + RTL93XX_PTP_SEQUENCE_OFFSET);
	cb.partial_ts = get_unaligned_be32(header + RTL93XX_PTP_PARTIAL_TS_OFFSET);
	cb.port = port;

	/* a peer sending faster than the worker drains must not grow kernel memory: the rest go on untimed */
	spin_lock_irqsave(&queue->lock, flags);
	full = skb_queue_len(queue) >= RTL93XX_RX_TS_QUEUE_LEN;
	if (full) {
		overflow = ++priv->rx_ts_overflow;
	} else {
		*RTL93XX_PTP_CB(skb) = cb;
		__skb_queue_tail(queue, skb);
	}
	spin_unlock_irqrestore(&queue->lock, flags);
	if (full) {
		/* the counter is nowhere to be read on a device: say so, but not once per frame of a flood */
		dev_warn_ratelimited(priv->dev,
				     "port %d: receive timestamp queue full, PTP frame passed on without timestamp (%u so far)\n",
				     port, overflow);
		return false;
	}
	/* the frame is in the queue before the flag is read (a failed cmpxchg orders nothing) */
	smp_mb__before_atomic();
	if (atomic_cmpxchg(&priv->aux_pending, 0, 1) == 0)
		ptp_schedule_worker(clock, 0);
	return true;
}

int rtl93xx_ptp_gpio_init(drv_generalCtrlGpio_pinConf_t *cfg, struct rtl93xx_priv *priv)
{
	int32 ret;

	switch (hwp_myHwProfile->identifier.id) {
	case 9300022:
		priv->gpio_pin = 23;
		break;
	case 9310008:
		priv->gpio_pin = 9;
		break;
	default:
		priv->gpio_pin = 0;
		break;
	}
	ret = drv_generalCtrlGPIO_devEnable_set(priv->unit, priv->gpio_dev, ENABLED);
	if (ret) {
		RTL93XX_INIT_MSG("Error: enable gpio unit %d, dev %d, err code %d", priv->unit, priv->gpio_dev, ret);
		return ret;
	}
	ret = drv_generalCtrlGPIO_pin_init(priv->unit, priv->gpio_dev, priv->gpio_pin, cfg);
	if (ret) {
		RTL93XX_INIT_MSG("Error: init gpio unit %d, dev %d, pin %d, err code %d", priv->unit, priv->gpio_dev,
				 priv->gpio_pin, ret);
		return ret;
	}
	return 0;
}

static void rtl93xx_ptp_fill_info(struct rtl93xx_priv *priv)
{
	const rt_hwDescp_t *hw = rtl93xx_hw(priv);
	struct ptp_clock_info *info = &priv->ptp_info;

	memset(info, 0, sizeof(*info));
	info->owner = THIS_MODULE;
	snprintf(info->name, sizeof(info->name), "%s", "dsaport-ptp");
	info->max_adj = 1000000000;
	info->n_alarm = 0;
	info->n_ext_ts = hw->port_num - 1;
	info->n_per_out = 0;
	info->n_pins = 0;
	info->pps = 0;
	info->pin_config = NULL;
	info->adjfine = rtl93xx_ptp_adjfine;
	info->adjtime = rtl93xx_ptp_adjtime;
	info->gettime64 = rtl93xx_ptp_gettime;
	info->getcrosststamp = rtl93xx_ptp_getcrosststamp;
	info->settime64 = rtl93xx_ptp_settime;
	info->enable = rtl93xx_ptp_enable;
	info->do_aux_work = rtl93xx_ptp_aux_work;
}

/* Every PTP PHY to time 0; a chip failure leaves the rest of the clock as it is. */
static void rtl93xx_ptp_reset_phys(struct rtl93xx_priv *priv)
{
	const rt_hwDescp_t *hw = rtl93xx_hw(priv);
	rtk_time_timeStamp_t zero = { 0, 0 };
	rtk_portmask_t mask15 = { { 0, 0 } }, mask22 = { { 0, 0 } };
	rtk_time_ptpOperCfg_t idle = { RTL93XX_PTP_OPER_NONE, 1, 1 };
	int32 ret = RT_ERR_OK;
	u32 k;

	mutex_lock(&phy_mutex);
	for (k = 0; k < rtl93xx_phy_count(priv) && !ret; k++) {
		if (hw->phy[k].chip == RTL93XX_PHY_TYPE_22) {
			rtl93xx_mask_add(&mask22, hw->phy[k].mac_id);
			ret = rtk_time_portPtpOper_set(priv->unit, hw->phy[k].mac_id, &idle);
			if (!ret && k < RTL93XX_MAX_PTP_PHYS)
				priv->phy_oper[k] = idle;
		} else if (hw->phy[k].chip == RTL93XX_PHY_TYPE_15) {
			rtl93xx_mask_add(&mask15, hw->phy[k].mac_id);
		}
	}
	if (!ret && !rtl93xx_mask_empty(&mask22))
		ret = rtk_time_portRefTime_set(priv->unit, mask22, zero, 0);
	if (!ret && !rtl93xx_mask_empty(&mask15)) {
		ret = rtk_time_portRefTime_set(priv->unit, mask15, zero, 0);
		if (!ret)
			ret = rtk_time_portPtpBcastOper_set(priv->unit, mask15, RTL93XX_PTP_OPER_SET_TIME);
	}
	mutex_unlock(&phy_mutex);
	if (!ret && !rtl93xx_mask_empty(&mask15)) {
		mutex_lock(&phy_mutex);
		ret = rtk_time_portPtpBcastOper_set(priv->unit, mask15, RTL93XX_PTP_OPER_NONE);
		mutex_unlock(&phy_mutex);
	}
	if (!ret && !rtl93xx_mask_empty(&mask22) && !rtl93xx_mask_empty(&mask15))
		rtl93xx_ptp_cross_family_step(priv, &mask15);
}

int rtl93xx_ptp_init(struct rtl93xx_priv *priv)
{
	const rt_hwDescp_t *hw = rtl93xx_hw(priv);
	u32 k;
	int port;

	priv->ref_phy = -1;
	for (k = 0; k < rtl93xx_phy_count(priv); k++)
		if (hw->phy[k].chip == RTL93XX_PHY_TYPE_22 || hw->phy[k].chip == RTL93XX_PHY_TYPE_15) {
			priv->ref_phy = k;
			break;
		}
	if (priv->ref_phy < 0) {
		dev_err(priv->dev, "Not found PHY for obtain reference time");
		return -ENXIO;
	}
	rtl93xx_ptp_fill_info(priv);

	/* ready before the clock is registered: the core may call in at once */
	spin_lock_init(&priv->phc_lock);
	skb_queue_head_init(&priv->rx_ts_queue);
	mutex_init(&priv->ptp_mutex);
	atomic_set(&priv->aux_pending, 0);

	/*
	 * User space may call the clock as soon as it is registered: its changes wait for the PHYs' and the
	 * GPIO's set-up, which would otherwise overwrite them.
	 */
	mutex_lock(&priv->ptp_mutex);
	priv->ptp_clock = ptp_clock_register(&priv->ptp_info, priv->dev);
	if (IS_ERR_OR_NULL(priv->ptp_clock)) {
		dev_err(priv->dev, "failed to register ptp clock\n");
		priv->ptp_clock = NULL;
		mutex_unlock(&priv->ptp_mutex);
		return -1;
	}
	priv->phc_index = ptp_clock_index(priv->ptp_clock);

	rtl93xx_for_each_valid_port(priv->unit, port) {
		u32 type = unitMapStruct[priv->unit].phyType[port];

		if (port >= RTL93XX_MAX_PORTS)
			continue;
		priv->ptp_port[port].ptp_capable = type == RTL93XX_PHY_TYPE_15 || type == RTL93XX_PHY_TYPE_22;
		priv->ptp_port[port].port = port;
	}

	memset(&priv->gpio_cfg, 0, sizeof(priv->gpio_cfg));
	priv->gpio_cfg.gpioFunction = 1;
	priv->gpio_cfg.default_value = 0;
	priv->gpio_cfg.direction = 1;
	priv->gpio_dev = 0;
	priv->gpio_value = 0;
	rtl93xx_ptp_gpio_init(&priv->gpio_cfg, priv);

	rtl93xx_ptp_reset_phys(priv);
	mutex_unlock(&priv->ptp_mutex);
	dev_info(priv->dev, "PTP init success");
	return 0;
}

/*
 * After the receive paths stopped: timestamping is withdrawn from the ports, which outlive the clock until
 * the switch is unregistered; then the clock and its worker go, then the frames the worker left.
 */
int rtl93xx_ptp_exit(struct rtl93xx_priv *priv)
{
	struct ptp_clock *clock = priv->ptp_clock;
	int port;

	if (clock) {
		/* ethtool and the timestamping ioctls run under RTNL: none is half-way through after this */
		rtnl_lock();
		for (port = 0; port < RTL93XX_MAX_PORTS; port++)
			priv->ptp_port[port].ptp_capable = 0;
		priv->phc_index = -1;
		rtnl_unlock();
		ptp_clock_unregister(clock);
		WRITE_ONCE(priv->ptp_clock, NULL);
		skb_queue_purge(&priv->rx_ts_queue);
	}
	return 0;
}
