/*
 * Lifetimes as a real kernel has them: frames arrive on other processors while the device is removed,
 * link events come from the SDK's own thread, the SDK keeps what it was given, a second matching device
 * may appear. The host kernel runs that other work at every preemption point of the path under test.
 */
#include <string.h>

#include <linux/ptp_classify.h>
#include <net/genetlink.h>
#include <rtk/stp.h>

#include "harness.h"
#include "dsaport_fixture.h"
#include "dsaport_genl.h"
#include "genl_messages.h"

/*
 * A loop frame from port 5 on port 3 and a PTP frame on port 3, from the receive softirq; then the PTP
 * clock's worker thread runs what was scheduled.
 */
static void frames_arrive(void *unused)
{
	u8 payload[46];

	fixture_loop_payload(payload, 5);
	kh_dsa_receive_loop_frame(3, payload);
	kh_dsa_receive_ptp_frame(3, fixture_ptp_frame(1), PTP_CLASS_V2 | PTP_CLASS_L2);
	kh_ptp_run_worker();
}

static void link_of_port_3_changes(void *unused)
{
	static bool up;

	up = !up;
	/* the SDK does not say where its link monitor calls from: both, in turn */
	sdk_fake_chip.link_context = up ? SDK_FAKE_LINK_FROM_SOFTIRQ : SDK_FAKE_LINK_FROM_THREAD;
	sdk_fake_link_event(3, up ? PORT_LINKUP : PORT_LINKDOWN);
}

KT_CASE(frames_arriving_during_remove_reach_nothing_freed)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);

	priv->port[3].lbd_enabled = 1;
	priv->port[5].lbd_enabled = 1;
	KT_EXPECT_EQ(kh_dsa_slave_open(3), 0);
	sdk_fake_link_event(3, PORT_LINKUP);
	kh_interleave(0, frames_arrive, NULL);
	kh_platform_device_del(pdev);
	KT_EXPECT_TRUE(kh_interleave_runs() > 0);
	kh_interleave(0, NULL, NULL);
	/* after remove the master hands the switch nothing */
	frames_arrive(NULL);
	kh_jiffies_advance(10000);
	kh_run_due_work();
	fixture_module_unload();
	KT_EXPECT_STREQ(kh_leaks(), "");
}

static void due_works_run(void *unused)
{
	kh_run_due_work();
}

/* The system workqueue's workers run the module's works at every point of remove. */
KT_CASE(works_running_during_remove_reach_nothing_freed)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	u8 payload[46];

	priv->port[3].lbd_enabled = 1;
	KT_EXPECT_EQ(kh_dsa_slave_open(3), 0);
	sdk_fake_link_event(3, PORT_LINKUP);
	fixture_loop_payload(payload, 5);
	KT_EXPECT_TRUE(kh_dsa_receive_loop_frame(3, payload));
	/* the periodic send and the block are due, the recovery waits */
	kh_jiffies_advance(1000);
	kh_interleave(0, due_works_run, NULL);
	kh_platform_device_del(pdev);
	KT_EXPECT_TRUE(kh_interleave_runs() > 0);
	kh_interleave(0, NULL, NULL);
	kh_jiffies_advance(10000);
	kh_run_due_work();
	fixture_module_unload();
	KT_EXPECT_STREQ(kh_leaks(), "");
}

KT_CASE(link_events_during_remove_reach_nothing_freed)
{
	struct platform_device *pdev = fixture_probe();

	KT_EXPECT_EQ(kh_dsa_slave_open(3), 0);
	kh_interleave(0, link_of_port_3_changes, NULL);
	kh_platform_device_del(pdev);
	KT_EXPECT_TRUE(kh_interleave_runs() > 0);
	kh_interleave(0, NULL, NULL);
	link_of_port_3_changes(NULL);
	fixture_module_unload();
	KT_EXPECT_STREQ(kh_leaks(), "");
}

static void ptp_worker_runs(void *unused)
{
	kh_ptp_run_worker();
}

/*
 * A PTP frame taken before remove waits for its timestamp; the clock's worker thread hands it up at any
 * point of remove. The frame names its port's interface, which unregistering the switch frees.
 */
KT_CASE(a_frame_waiting_for_its_timestamp_is_never_handed_up_for_a_freed_interface)
{
	unsigned int at;

	for (at = 1;; at++) {
		struct platform_device *pdev;
		unsigned int runs;

		kh_reset();
		kt_context("the clock's worker at point %u of remove", at);
		pdev = fixture_probe();
		KT_EXPECT_EQ(kh_dsa_slave_open(3), 0);
		KT_EXPECT_TRUE(kh_dsa_receive_ptp_frame(3, fixture_ptp_frame(1), PTP_CLASS_V2 | PTP_CLASS_L2));
		KT_EXPECT_TRUE(kh_ptp_worker_scheduled());
		kh_interleave(at, ptp_worker_runs, NULL);
		kh_platform_device_del(pdev);
		runs = kh_interleave_runs();
		kh_interleave(0, NULL, NULL);
		fixture_module_unload();
		KT_EXPECT_STREQ(kh_leaks(), "");
		if (!runs)
			break;
	}
	KT_EXPECT_TRUE(at > 2);
}

/* The handler that kept a PTP frame may still run on another processor: the clock goes after it ended. */
KT_CASE(the_clock_goes_after_the_receive_handlers_that_kept_frames_for_it)
{
	struct platform_device *pdev = fixture_probe();

	KT_EXPECT_TRUE(kh_dsa_receive_ptp_frame(3, fixture_ptp_frame(1), PTP_CLASS_V2 | PTP_CLASS_L2));
	KT_EXPECT_TRUE(kh_ptp_worker_scheduled());
	fixture_remove(pdev);
}

static struct net_device *test_bridge;

static void address_on_the_bridge(void *unused)
{
	kh_inetaddr_event(NETDEV_UP, test_bridge, 0x0101a8c0);
}

/* The notifier, under RTNL, runs while unregistering the switch frees the ports' interfaces outside it. */
KT_CASE(an_address_event_during_remove_touches_no_freed_interface)
{
	struct net_device *tap = kh_netdev_add("tap0", 0, 0);
	struct platform_device *pdev;

	test_bridge = kh_netdev_add("br0", 0, IFF_EBRIDGE);
	kh_netdev_add_lower(test_bridge, tap);
	pdev = fixture_probe();
	kh_interleave(0, address_on_the_bridge, NULL);
	kh_platform_device_del(pdev);
	KT_EXPECT_TRUE(kh_interleave_runs() > 0);
	kh_interleave(0, NULL, NULL);
	fixture_module_unload();
	/* the bridge has no DSA port: no address rule */
	KT_EXPECT_EQ(sdk_fake_chip.acl[1][2].valid, 0);
	KT_EXPECT_STREQ(kh_leaks(), "");
	kh_netdev_del(test_bridge);
	kh_netdev_del(tap);
}

/* Loop detection on for port 3 from an administrator; refused once the family is gone. */
static void lbd_on_for_port_3(void)
{
	const struct genl_msg_attr attrs[] = {
		{ DSAPORT_ATTR_PORTS_LO, 1u << 3 }, { DSAPORT_ATTR_PORTS_HI, 0 }, { DSAPORT_ATTR_ENABLE, 1 },
	};
	char buf[512];
	int id = kh_genl_family_id("DSAPORT");
	size_t len;

	if (id < 0)
		return;
	len = genl_msg_build(buf, (unsigned short)id, DSAPORT_CMD_SET_LBD, DSAPORT_GENL_VERSION, 1, 0,
			     NLM_F_REQUEST, attrs, 3);
	kh_genl_request(buf, len, 99, true);
}

/* Every other context the module serves, in turn: the SDK's thread, netlink, the address chain, workers. */
static void everything_else(void *unused)
{
	link_of_port_3_changes(NULL);
	lbd_on_for_port_3();
	address_on_the_bridge(NULL);
	frames_arrive(NULL);
	kh_run_due_work();
}

static unsigned int other_at;

static void remove_with_others(void)
{
	struct platform_device *pdev = fixture_probe();

	KT_EXPECT_EQ(kh_dsa_slave_open(3), 0);
	kh_jiffies_advance(1000);
	kh_interleave(other_at, everything_else, NULL);
	kh_platform_device_del(pdev);
}

static void failed_registration_with_others(void)
{
	struct platform_device *pdev;
	int result;

	kh_dsa_fail_after_ports(-ENODEV);
	kh_interleave(other_at, everything_else, NULL);
	pdev = fixture_add_device(&result);
	KT_EXPECT_EQ(result, -ENODEV);
	kh_platform_device_del(pdev);
}

/*
 * Nothing the path waits for waits for a lock the path holds, and nothing reaches what it freed: remove,
 * and a registration failing after the ports' interfaces existed.
 */
KT_CASE(every_other_context_at_every_point_of_a_teardown)
{
	static const struct {
		const char *what;
		void (*path)(void);
	} rows[] = {
		{ "remove", remove_with_others },
		{ "a failed registration", failed_registration_with_others },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		for (other_at = 1;; other_at++) {
			struct net_device *tap;
			unsigned int runs;

			kh_reset();
			kt_context("the other contexts at point %u of %s", other_at, rows[r].what);
			tap = kh_netdev_add("tap0", 0, 0);
			test_bridge = kh_netdev_add("br0", 0, IFF_EBRIDGE);
			kh_netdev_add_lower(test_bridge, tap);
			rows[r].path();
			runs = kh_interleave_runs();
			kh_interleave(0, NULL, NULL);
			everything_else(NULL);
			fixture_module_unload();
			KT_EXPECT_STREQ(kh_leaks(), "");
			kh_netdev_del(test_bridge);
			kh_netdev_del(tap);
			if (!runs)
				break;
		}
		KT_EXPECT_TRUE(other_at > 2);
	}
}

static struct platform_device *removed_device;

static void the_device_is_removed(void *unused)
{
	if (!removed_device)
		return;
	kh_platform_device_del(removed_device);
	removed_device = NULL;
}

/*
 * The link work tells phylink of a change while remove runs on another processor, at every point of the
 * work: remove destroys the ports' phylinks, then waits for the work; what the work checked before it
 * calls phylink must still hold when the core looks.
 */
KT_CASE(remove_at_any_point_of_the_link_work_leaves_it_no_destroyed_phylink)
{
	unsigned int at;

	for (at = 1;; at++) {
		unsigned int runs;

		kh_reset();
		kt_context("remove at point %u of the link work", at);
		removed_device = fixture_probe();
		KT_EXPECT_EQ(kh_dsa_slave_open(3), 0);
		sdk_fake_link_event(3, PORT_LINKUP);
		kh_interleave(at, the_device_is_removed, NULL);
		KT_EXPECT_EQ(kh_run_due_work(), 1);
		runs = kh_interleave_runs();
		kh_interleave(0, NULL, NULL);
		/* remove ran whole, as the work left what remove waited for */
		KT_EXPECT_TRUE(!runs || !removed_device);
		the_device_is_removed(NULL);
		fixture_module_unload();
		KT_EXPECT_STREQ(kh_leaks(), "");
		if (!runs)
			break;
	}
	KT_EXPECT_TRUE(at > 3);
}

static bool port_disabled;
static bool clock_then_notifier_then_switch;

/* Once the switch's unregistration closed a port, the clock and the address notifier are gone. */
static void remove_order_seen(void *unused)
{
	const struct sdk_fake_call *disable = sdk_fake_find("rtk_port_adminEnable_set", 1);

	if (!port_disabled && disable && disable->args[2] == DISABLED) {
		port_disabled = true;
		clock_then_notifier_then_switch = !kh_ptp_clock() && kh_inetaddr_notifiers() == 0;
	}
}

KT_CASE(remove_takes_the_clock_then_the_notifier_then_the_switch)
{
	struct platform_device *pdev = fixture_probe();

	KT_EXPECT_EQ(kh_dsa_slave_open(3), 0);
	port_disabled = false;
	kh_interleave(0, remove_order_seen, NULL);
	kh_platform_device_del(pdev);
	kh_interleave(0, NULL, NULL);
	KT_EXPECT_TRUE(port_disabled);
	KT_EXPECT_TRUE(clock_then_notifier_then_switch);
	fixture_module_unload();
	KT_EXPECT_STREQ(kh_leaks(), "");
}

KT_CASE(remove_closes_the_open_ports_while_the_driver_is_whole)
{
	struct platform_device *pdev = fixture_probe();
	size_t before;

	KT_EXPECT_EQ(kh_dsa_slave_open(3), 0);
	KT_EXPECT_EQ(sdk_fake_link_event(3, PORT_LINKUP), 0);
	before = sdk_fake_call_count();
	kh_platform_device_del(pdev);
	/* phylink_stop took the link down, then the port was disabled */
	KT_ASSERT_TRUE(sdk_fake_find("rtk_port_adminEnable_set", 1) != NULL);
	KT_EXPECT_EQ(sdk_fake_find("rtk_port_adminEnable_set", 1)->args[1], 3);
	KT_EXPECT_EQ(sdk_fake_find("rtk_port_adminEnable_set", 1)->args[2], DISABLED);
	KT_EXPECT_TRUE(sdk_fake_call_count() > before);
	fixture_module_unload();
	KT_EXPECT_STREQ(kh_leaks(), "");
}

KT_CASE(a_failed_registration_sends_no_link_event_to_a_destroyed_phylink)
{
	struct platform_device *pdev;
	int result;

	kh_dsa_fail_after_ports(-ENODEV);
	kh_interleave(0, link_of_port_3_changes, NULL);
	pdev = fixture_add_device(&result);
	KT_EXPECT_EQ(result, -ENODEV);
	KT_EXPECT_TRUE(kh_interleave_runs() > 0);
	kh_interleave(0, NULL, NULL);
	link_of_port_3_changes(NULL);
	fixture_remove(pdev);
}

/*
 * 4.19 keeps the switch when one port's interface cannot be made, only logging it; that port's phylink
 * was destroyed again, though the port still names it.
 */
KT_CASE(a_port_whose_interface_failed_at_boot_sends_no_link_event_to_its_phylink)
{
	struct platform_device *pdev;
	const struct kh_phylink_change *changes;

	kh_dsa_fail_port_create(3, -ENOMEM);
	pdev = fixture_probe();
	KT_EXPECT_TRUE(kh_log_find(0, "failed to create slave for port 0.3\n") >= 0);
	KT_EXPECT_TRUE(kh_dsa_slave(3) == NULL);
	KT_EXPECT_EQ(kh_dsa_slave_open(3), -ENODEV);
	KT_EXPECT_EQ(sdk_fake_link_event(3, PORT_LINKUP), 0);
	/* loop detection still knows the link */
	KT_EXPECT_EQ(fixture_priv(pdev)->port[3].link_up, 1);
	KT_EXPECT_EQ(sdk_fake_link_event(5, PORT_LINKUP), 0);
	kh_run_due_work();
	KT_ASSERT_EQ(kh_dsa_phylink_changes(&changes), 1);
	KT_EXPECT_EQ(changes[0].port, 5);
	fixture_remove(pdev);
}

static void port_3_comes_up(void *unused)
{
	sdk_fake_link_event(3, PORT_LINKUP);
}

/* Wherever in set-up a link comes up, before or after the monitor knows the callback, it is known after. */
KT_CASE(a_link_coming_up_at_any_point_of_setup_is_known_after)
{
	unsigned int at;

	for (at = 1;; at++) {
		struct platform_device *pdev;
		unsigned int runs;

		kh_reset();
		kt_context("port 3 comes up at point %u of the probe", at);
		kh_interleave(at, port_3_comes_up, NULL);
		pdev = fixture_probe();
		runs = kh_interleave_runs();
		kh_interleave(0, NULL, NULL);
		KT_EXPECT_EQ(fixture_priv(pdev)->port[3].link_up, runs > 0);
		fixture_remove(pdev);
		if (!runs)
			break;
	}
	KT_EXPECT_TRUE(at > 2);
}

KT_CASE(the_link_monitor_never_calls_into_an_unloaded_module)
{
	struct platform_device *pdev = fixture_probe();
	const struct kh_phylink_change *changes;

	KT_EXPECT_EQ(sdk_fake_chip.link_monitor_count, 1);
	kh_platform_device_del(pdev);
	pdev = kh_platform_device_add("switch@1b000000", "realtek,dsaport", fixture_ports, 29);
	KT_EXPECT_EQ(kh_platform_device_probe_result(pdev), 0);
	/* each bind holds one registration, not one more */
	KT_EXPECT_EQ(sdk_fake_chip.link_monitor_count, 1);
	KT_EXPECT_EQ(sdk_fake_link_event(3, PORT_LINKUP), 0);
	kh_run_due_work();
	KT_EXPECT_EQ(kh_dsa_phylink_changes(&changes), 1);
	fixture_remove(pdev);
	KT_EXPECT_EQ(sdk_fake_chip.link_monitor_count, 0);
	sdk_fake_link_event(3, PORT_LINKDOWN);
	KT_EXPECT_EQ(kh_dsa_phylink_changes(&changes), 1);
}

KT_CASE(a_second_device_is_refused_and_the_first_keeps_working)
{
	struct platform_device *pdev = fixture_probe();
	struct platform_device *second;

	second = kh_platform_device_add("switch@1c000000", "realtek,dsaport", fixture_ports, 29);
	KT_EXPECT_EQ(kh_platform_device_probe_result(second), -EBUSY);
	KT_EXPECT_TRUE(!kh_platform_device_bound(second));
	KT_EXPECT_EQ(kh_inetaddr_notifiers(), 1);
	KT_EXPECT_EQ(sdk_fake_chip.link_monitor_count, 1);
	KT_EXPECT_EQ(kh_genl_family_id("DSAPORT") >= 0, true);
	kh_inetaddr_event(NETDEV_UP, kh_dsa_slave(3), 0x0101a8c0);
	KT_EXPECT_EQ(sdk_fake_chip.acl[1][2].valid, 1);
	kh_platform_device_del(second);
	fixture_remove(pdev);
}

KT_MAIN(KT(frames_arriving_during_remove_reach_nothing_freed),
	KT(works_running_during_remove_reach_nothing_freed),
	KT(link_events_during_remove_reach_nothing_freed),
	KT(a_frame_waiting_for_its_timestamp_is_never_handed_up_for_a_freed_interface),
	KT(the_clock_goes_after_the_receive_handlers_that_kept_frames_for_it),
	KT(an_address_event_during_remove_touches_no_freed_interface),
	KT(every_other_context_at_every_point_of_a_teardown),
	KT(remove_at_any_point_of_the_link_work_leaves_it_no_destroyed_phylink),
	KT(remove_takes_the_clock_then_the_notifier_then_the_switch),
	KT(remove_closes_the_open_ports_while_the_driver_is_whole),
	KT(a_failed_registration_sends_no_link_event_to_a_destroyed_phylink),
	KT(a_port_whose_interface_failed_at_boot_sends_no_link_event_to_its_phylink),
	KT(a_link_coming_up_at_any_point_of_setup_is_known_after),
	KT(the_link_monitor_never_calls_into_an_unloaded_module),
	KT(a_second_device_is_refused_and_the_first_keeps_working))
