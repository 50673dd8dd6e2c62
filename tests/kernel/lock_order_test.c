/*
 * The lock order of the whole module, as lockdep sees it on a real kernel: each path that takes the
 * module's locks runs once in one program, and the host kernel records every lock taken under another.
 * An inversion between two paths fails here although no test interleaves them.
 */
#include <string.h>

#include <linux/mutex.h>
#include <linux/net_tstamp.h>
#include <linux/ptp_classify.h>
#include <linux/ptp_clock_kernel.h>
#include <linux/time64.h>
#include <net/genetlink.h>

#include "harness.h"
#include "dsaport_fixture.h"
#include "dsaport_genl.h"
#include "genl_messages.h"

#define PTP_PORT 25

static void clock_gettime_(void)
{
	struct timespec64 ts;

	KT_EXPECT_EQ(kh_ptp_gettime(&ts), 0);
}

static void clock_settime_(void)
{
	struct timespec64 ts = { 1000, 5 };

	KT_EXPECT_EQ(kh_ptp_settime(&ts), 0);
}

static void clock_adjtime_offset(void)
{
	KT_EXPECT_EQ(kh_ptp_adjtime(-2500), 0);
}

static void clock_adjtime_frequency(void)
{
	KT_EXPECT_EQ(kh_ptp_adjfine(6553600), 0);
}

static void clock_cross_timestamp(void)
{
	struct system_device_crosststamp cts;

	KT_EXPECT_EQ(kh_ptp_getcrosststamp(&cts), 0);
}

static void clock_enable(void)
{
	struct ptp_clock_request request;

	memset(&request, 0, sizeof(request));
	request.type = PTP_CLK_REQ_EXTTS;
	KT_EXPECT_EQ(kh_ptp_enable(&request, 1), 0);
}

/* A frame waiting for its timestamp, and the clock's worker past the resync interval. */
static void clock_worker(void)
{
	KT_EXPECT_TRUE(kh_dsa_receive_ptp_frame(PTP_PORT, fixture_ptp_frame(1), PTP_CLASS_V2 | PTP_CLASS_L2));
	kh_raw_ns_set(10000000000ULL);
	KT_EXPECT_TRUE(kh_ptp_run_worker() > 0);
}

static void ethtool_ts_info(void)
{
	struct ethtool_ts_info info;

	memset(&info, 0, sizeof(info));
	KT_EXPECT_EQ(kh_dsa_port_get_ts_info(PTP_PORT, &info), 0);
}

static void ioctl_hwtstamp_set(void)
{
	struct hwtstamp_config config = { 0, HWTSTAMP_TX_ON, HWTSTAMP_FILTER_PTP_V2_L2_EVENT };

	KT_EXPECT_EQ(kh_dsa_port_hwtstamp_set(PTP_PORT, &config), 0);
}

static void port_open(void)
{
	KT_EXPECT_EQ(kh_dsa_slave_open(3), 0);
}

static void bridge_stp_enable(void)
{
	KT_EXPECT_EQ(kh_dsa_port_stp_enable(4, true), 0);
}

static void netlink_set_lbd(void)
{
	const struct genl_msg_attr attrs[] = {
		{ DSAPORT_ATTR_PORTS_LO, 1u << 3 }, { DSAPORT_ATTR_PORTS_HI, 0 }, { DSAPORT_ATTR_ENABLE, 1 },
	};
	char buf[512];
	size_t len = genl_msg_build(buf, (unsigned short)kh_genl_family_id("DSAPORT"), DSAPORT_CMD_SET_LBD,
				    DSAPORT_GENL_VERSION, 1, 0, NLM_F_REQUEST, attrs, 3);

	KT_EXPECT_EQ(kh_genl_request(buf, len, 99, true), 0);
}

static void address_added(void)
{
	kh_inetaddr_event(NETDEV_UP, kh_dsa_slave(3), 0x0101a8c0);
}

/* The link monitor's thread, then the works it and the loop detection left. */
static void link_change_and_works(void)
{
	u8 payload[46];

	sdk_fake_link_event(3, PORT_LINKUP);
	fixture_loop_payload(payload, 5);
	kh_dsa_receive_loop_frame(3, payload);
	kh_jiffies_advance(1000);
	KT_EXPECT_TRUE(kh_run_due_work() > 0);
}

/* The link monitor may call from a softirq: what its callback locks is then taken in one. */
static void link_change_from_a_softirq(void)
{
	sdk_fake_chip.link_context = SDK_FAKE_LINK_FROM_SOFTIRQ;
	sdk_fake_link_event(3, PORT_LINKDOWN);
	sdk_fake_chip.link_context = SDK_FAKE_LINK_FROM_THREAD;
	KT_EXPECT_TRUE(kh_run_due_work() > 0);
}

KT_CASE(each_path_once_in_one_lock_order)
{
	static const struct {
		const char *what;
		void (*run)(void);
	} paths[] = {
		{ "clock_gettime", clock_gettime_ },
		{ "clock_settime", clock_settime_ },
		{ "clock_adjtime of the offset", clock_adjtime_offset },
		{ "clock_adjtime of the frequency", clock_adjtime_frequency },
		{ "the precise cross timestamp", clock_cross_timestamp },
		{ "a request to the clock", clock_enable },
		{ "the clock's worker", clock_worker },
		{ "ethtool's timestamping query", ethtool_ts_info },
		{ "the timestamping ioctl", ioctl_hwtstamp_set },
		{ "a port opened", port_open },
		{ "the bridge's STP switch", bridge_stp_enable },
		{ "netlink SET", netlink_set_lbd },
		{ "an address added", address_added },
		{ "a link change and the works", link_change_and_works },
		{ "a link change told from a softirq", link_change_from_a_softirq },
	};
	struct platform_device *pdev = fixture_probe();
	size_t i;

	sdk_fake_time.ref_time[0].sec = 50;
	sdk_fake_time.ref_time[0].nsec = 7;
	for (i = 0; i < ARRAY_SIZE(paths); i++) {
		kt_context("%s", paths[i].what);
		paths[i].run();
	}
	kt_context("remove");
	fixture_remove(pdev);
	kt_context("%s", "");
	/* the pairs the paths above are known for */
	KT_EXPECT_TRUE(kh_lock_order_seen("&clk->rwsem", "&priv->ptp_mutex"));
	KT_EXPECT_TRUE(kh_lock_order_seen("&priv->ptp_mutex", "phy_mutex"));
	KT_EXPECT_TRUE(kh_lock_order_seen("&priv->ptp_mutex", "&priv->phc_lock"));
	KT_EXPECT_TRUE(kh_lock_order_seen("rtnl_mutex", "phy_mutex"));
	KT_EXPECT_TRUE(kh_lock_order_seen("genl_mutex", "rtnl_mutex"));
	KT_EXPECT_TRUE(kh_lock_order_seen("rtnl_mutex", "rtl93xx_lock"));
	KT_EXPECT_TRUE(kh_lock_order_seen("dsa2_mutex", "&priv->ptp_mutex"));
	KT_EXPECT_TRUE(kh_lock_order_seen("&dev->mutex", "rtnl_mutex"));
}

KT_MAIN(KT(each_path_once_in_one_lock_order))
