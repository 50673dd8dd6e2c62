/* SPDX-License-Identifier: GPL-2.0 */
/*
 * dsaport: the RTL93xx switch chip as a DSA switch. The record shared by every part of the driver, and
 * what the parts call of each other.
 */
#ifndef _DSAPORT_H
#define _DSAPORT_H

#include <linux/types.h>
#include <linux/device.h>
#include <linux/atomic.h>
#include <linux/if_ether.h>
#include <linux/net_tstamp.h>
#include <linux/printk.h>
#include <linux/ptp_clock_kernel.h>
#include <linux/skbuff.h>
#include <linux/spinlock.h>
#include <linux/mutex.h>
#include <linux/workqueue.h>
#include <net/dsa.h>

#include <common/rt_type.h>
#include <common/rt_error.h>
#include <common/debug/rt_log.h>
#include <hwp/hw_profile.h>
#include <rtk/time.h>
#include <drv/gpio/generalCtrl_gpio.h>

/* The DSA switch has a port for every port number of the chip's largest family, CPU port included. */
#define RTL93XX_NUM_PORTS		57
/* Ports 0 to 55 have per-port state; a number from 56 up never indexes it. */
#define RTL93XX_MAX_PORTS		56
#define RTL93XX_MAX_PTP_PHYS		4
/* Received PTP frames waiting for their timestamp: they come from the network, so only this many. */
#define RTL93XX_RX_TS_QUEUE_LEN		32

/* Bit of a port descriptor's attribute byte: the driver leaves the port alone. */
#define RTL93XX_PORT_DESCP_SKIP		0x08

/* Phase 1 of PIE block 0: entry 1 traps loop-detection frames, IP-address rules follow from entry 2. */
#define RTL93XX_PIE_BLOCK		0
#define RTL93XX_PIE_PHASE		1
#define RTL93XX_ACL_ENTRY_LBD		1
#define RTL93XX_ACL_ENTRY_FIRST_IP	2

/* Rule field 0 of every trap rule: the template the entry matches with. */
#define RTL93XX_ACL_FIELD_TEMPLATE_ID	0

/* Words of a rule's action record that the trap rules set. */
enum rtl93xx_acl_action_word {
	RTL93XX_ACL_ACT_FWD_EN = 0,
	RTL93XX_ACL_ACT_FWD_TYPE = 1,
	RTL93XX_ACL_ACT_FWD_PORT = 2,
	RTL93XX_ACL_ACT_FWD_FLAGS = 4,
	RTL93XX_ACL_ACT_FWD_UNIT = 5,
	/* further words the loop-detection rule sets, with the values the chip's vendor gives them */
	RTL93XX_ACL_ACT_LBD_WORD25 = 25,
	RTL93XX_ACL_ACT_LBD_WORD27 = 27,
	RTL93XX_ACL_ACT_LBD_WORD43 = 43,
	RTL93XX_ACL_ACT_LBD_WORD44 = 44
};
#define RTL93XX_ACL_LBD_WORD25_VALUE	1
#define RTL93XX_ACL_LBD_WORD27_VALUE	1
#define RTL93XX_ACL_LBD_WORD43_VALUE	1
#define RTL93XX_ACL_LBD_WORD44_VALUE	7
/* Forwarding type: to the port of the FWD_PORT word (the CPU port for the trap rules). */
#define RTL93XX_ACL_FWD_TYPE_TO_PORT	4
/* Flag of the FWD_FLAGS word that the trap rules clear. */
#define RTL93XX_ACL_FWD_FLAG_SELECT	0x40

/* Management frame type and actions of rtk_trap_portMgmtFrameAction_set. */
#define RTL93XX_MGMT_TYPE_BPDU		8
#define RTL93XX_MGMT_ACTION_FORWARD	1
#define RTL93XX_MGMT_ACTION_TRAP	2

/* Module mask of the driver's lines in the SDK log. */
#define RTL93XX_RT_LOG_MODULE		((uint64)4)

struct rtl93xx_priv;

struct rtl93xx_ptp_port {
	struct hwtstamp_config config;
	int port;
	u8 ptp_capable;
};

/*
 * The flags and the last loop time are read and written from the receive softirq, the link callback, the
 * works and netlink: each access is a READ_ONCE or WRITE_ONCE. lbd_enabled and stp_enabled change under
 * RTNL only, so that the two never are on together.
 */
struct rtl93xx_port {
	struct delayed_work recover_work;
	/* writes the block a loop frame decided in softirq context, where the chip cannot be called */
	struct work_struct block_work;
	struct rtl93xx_priv *priv;
	unsigned long last_loop_jiffies;
	int port;
	/* the port the frame that blocked this one was sent from */
	int loop_egress;
	u8 blocked;
	u8 link_up;
	u8 lbd_enabled;
	u8 stp_enabled;
};

struct rtl93xx_priv {
	struct device *dev;
	struct dsa_switch *ds;

	struct ptp_clock *ptp_clock;
	struct ptp_clock_info ptp_info;
	int phc_index;
	rtk_time_ptpOperCfg_t phy_oper[RTL93XX_MAX_PTP_PHYS];
	struct rtl93xx_ptp_port ptp_port[RTL93XX_MAX_PORTS];
	struct sk_buff_head rx_ts_queue;
	/* frames handed on without a timestamp because the queue was full (under the queue's lock) */
	u32 rx_ts_overflow;
	atomic_t aux_pending;
	s64 offset;
	u64 last_sync;
	spinlock_t phc_lock;
	/*
	 * serialises the clock changes (they share the operation records and the GPIO level) and the reads
	 * that note the offset, which a change made meanwhile would otherwise find overwritten
	 */
	struct mutex ptp_mutex;
	int ref_phy;
	u32 gpio_pin;
	u32 gpio_value;
	u32 gpio_dev;
	drv_generalCtrlGpio_pinConf_t gpio_cfg;

	u32 lbd_interval;
	struct delayed_work lbd_work;
	struct rtl93xx_port port[RTL93XX_MAX_PORTS];

	u32 acl_next_entry;
	u32 mstp_mode;
	u8 switch_mac[ETH_ALEN];
	u8 unit;

	bool genl_registered;
	bool link_watched;
	/* tells phylink of the link changes recorded in link_pending (under the link callback's lock) */
	struct work_struct link_work;
	unsigned long link_pending[BITS_TO_LONGS(RTL93XX_MAX_PORTS)];
	/* of those, the ports whose link went down meanwhile: phylink shows a drop even if the link is back */
	unsigned long link_dropped[BITS_TO_LONGS(RTL93XX_MAX_PORTS)];
	/* ports the link callback told of since set-up (under its lock) */
	unsigned long link_heard[BITS_TO_LONGS(RTL93XX_MAX_PORTS)];

	/* Set-up ran to its end: what it started must be stopped before the record goes. */
	bool setup_done;
	/* The switch is registered: link changes go on to the ports' phylinks (under rtl93xx_lock). */
	bool ports_live;
	/*
	 * The operations of the ports' interfaces, which net/dsa gives every switch's ports alike, while the
	 * switch is registered (READ_ONCE): taken once, as unregistering the switch frees the interfaces.
	 */
	const struct net_device_ops *port_netdev_ops;
	/* Remove or a failed probe began: the receive paths leave the record alone (READ_ONCE). */
	bool stopping;
};

/*
 * The SDK's error report of a failed rule-writing call: the SDK log line naming the call, and, when the
 * SDK wrote it, the located continuation line.
 */
#define RTL93XX_SDK_ERR_REPORT(unit, code, msg)						\
	do {										\
		if (log_initErrEn &&							\
		    rt_log(LOG_LEVEL_MAJOR_ERR, RTL93XX_RT_LOG_MODULE, msg, (unit)) == 0)	\
			pr_cont("*** [RT_ERR] %s:%d: In function '%s'\n"		\
				"             Error Code: 0x%X\n\n",			\
				__FILE__, __LINE__, __func__, (code));			\
	} while (0)

/* Init-time messages print only when the SDK's switch for them is on. */
#define RTL93XX_INIT_MSG(fmt, ...)					\
	do {								\
		if (log_initMsgEn)					\
			pr_cont(fmt, ##__VA_ARGS__);			\
	} while (0)

extern const struct dsa_switch_ops rtl93xx_switch_ops;

bool rtl93xx_port_is_valid(u32 unit, int port);
struct rtl93xx_port *rtl93xx_port_state(struct rtl93xx_priv *priv, int port);
struct rtl93xx_priv *rtl93xx_priv_of(struct dsa_switch *ds);
/* The record of the bound device, NULL when none is bound or its switch is not ours any more. */
struct rtl93xx_priv *rtl93xx_bound_priv(void);

/* Loop detection and raw transmit. */
bool rtl93xx_port_has_descp(u32 unit, int port);
int32 trap2CPU_lbd_packets(u32 unit);
int32 dsaport_raw_packet_send(u32 unit, const u8 *tx_tag, const u8 *data, u32 len);
/* Waits until the packet driver has completed every frame handed to it. */
void dsaport_raw_packet_drain(void);
void rtl93xx_lbd_send_on_port(struct rtl93xx_priv *priv, int port);
void rtl93xx_port_loop_detected(struct dsa_switch *ds, const u8 *payload, int port);
int32 rtl93xx_lbd_init(struct rtl93xx_priv *priv);
/* Cancels the periodic work and every port's block and recovery works; waits for the probes sent. */
void rtl93xx_lbd_stop(struct rtl93xx_priv *priv);

/* The PTP clock and hardware timestamping. */
int rtl93xx_ptp_init(struct rtl93xx_priv *priv);
int rtl93xx_ptp_exit(struct rtl93xx_priv *priv);
int rtl93xx_ptp_gpio_init(drv_generalCtrlGpio_pinConf_t *cfg, struct rtl93xx_priv *priv);
int rtl93xx_get_ts_info(struct dsa_switch *ds, int port, struct ethtool_ts_info *info);
int rtl93xx_port_hwtstamp_get(struct dsa_switch *ds, int port, struct ifreq *ifr);
int rtl93xx_port_hwtstamp_set(struct dsa_switch *ds, int port, struct ifreq *ifr);
bool rtl93xx_port_txtstamp(struct dsa_switch *ds, int port, struct sk_buff *clone, unsigned int type);
bool rtl93xx_port_rxtstamp(struct dsa_switch *ds, int port, struct sk_buff *skb, unsigned int type);

/* The generic netlink family "DSAPORT". */
int genetlink_register(void);
void genetlink_unregister(void);

#define rtl93xx_for_each_valid_port(unit, port)				\
	for ((port) = 0; (port) < RTK_MAX_NUM_OF_PORTS; (port)++)	\
		if (!rtl93xx_port_is_valid(unit, port)) {} else

#endif
