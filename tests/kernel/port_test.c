/* Port and link operations: admin state, phylink's link modes, link state and forced speed, link events. */
#include <stdio.h>
#include <string.h>

#include <linux/bitmap.h>

#include "harness.h"
#include "dsaport_fixture.h"

KT_CASE(enable_and_disable_hold_phy_mutex)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	char trace[256];
	size_t before = sdk_fake_call_count();

	KT_EXPECT_EQ(ds->ops->port_enable(ds, 3, NULL), 0);
	ds->ops->port_disable(ds, 3, NULL);
	KT_EXPECT_STREQ(fixture_call_trace(before, trace, sizeof(trace)),
			"rtk_port_adminEnable_set(0,3,1) rtk_port_adminEnable_set(0,3,0)");
	fixture_expect_phy_mutex(before, true);
	KT_EXPECT_EQ(mutex_is_locked(&phy_mutex), 0);
	fixture_remove(pdev);
}

KT_CASE(a_refused_enable_is_an_error)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	long at;

	sdk_fake_script("rtk_port_adminEnable_set", 1, 1);
	sdk_fake_script("rtk_port_adminEnable_set", 2, 1);
	KT_EXPECT_EQ(ds->ops->port_enable(ds, 3, NULL), -EIO);
	at = kh_log_find(0, "[rtl93xx_port_enable]: Failed to enable port 3, error 1\n");
	KT_ASSERT_TRUE(at >= 0);
	KT_EXPECT_EQ(kh_log_at((size_t)at)->level, '3');
	ds->ops->port_disable(ds, 3, NULL);
	KT_EXPECT_EQ(fixture_log_count("Failed to disable port 3, error code 1, RT_ERR_FAILED\n"), 1);
	KT_EXPECT_EQ(mutex_is_locked(&phy_mutex), 0);
	fixture_remove(pdev);
}

KT_CASE(validate_keeps_the_supported_link_modes)
{
	static const unsigned int kept[] = { 0, 1, 2, 3, 5, 6, 12, 13, 14, 15, 41 };
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	__ETHTOOL_DECLARE_LINK_MODE_MASK(supported);
	struct phylink_link_state state;
	unsigned int bit;
	size_t i;

	sdk_fake_clear_calls();
	memset(&state, 0, sizeof(state));
	memset(supported, 0xff, sizeof(supported));
	ds->ops->phylink_validate(ds, 7, supported, &state);
	for (bit = 0; bit < __ETHTOOL_LINK_MODE_MASK_NBITS; bit++) {
		int expected = 0;

		for (i = 0; i < ARRAY_SIZE(kept); i++)
			expected |= kept[i] == bit;
		kt_context("link mode %u", bit);
		KT_EXPECT_EQ(test_bit(bit, supported), expected);
	}
	kt_context("%s", "words");
	/* the words as the kernel lays them out: low word first on a 32-bit target */
	if (BITS_PER_LONG == 32) {
		KT_EXPECT_EQ(supported[0], 0x0000F06F);
		KT_EXPECT_EQ(supported[1], 0x00000200);
	} else {
		KT_EXPECT_EQ(supported[0], 0x000002000000F06FULL);
	}

	bitmap_zero(supported, __ETHTOOL_LINK_MODE_MASK_NBITS);
	__set_bit(ETHTOOL_LINK_MODE_1000baseX_Full_BIT, supported);
	__set_bit(ETHTOOL_LINK_MODE_1000baseT_Half_BIT, supported);
	ds->ops->phylink_validate(ds, 7, supported, &state);
	KT_EXPECT_TRUE(test_bit(ETHTOOL_LINK_MODE_1000baseX_Full_BIT, supported));
	KT_EXPECT_TRUE(!test_bit(ETHTOOL_LINK_MODE_1000baseT_Half_BIT, supported));
	KT_EXPECT_EQ(sdk_fake_count_of("rtk_port_linkMedia_get"), 0);
	fixture_remove(pdev);
}

KT_CASE(link_state_speed_codes)
{
	static const struct {
		rtk_port_speed_t code;
		int speed;
	} rows[] = {
		{ 0, 10 }, { 1, 100 }, { 2, 1000 }, { 3, 1000 }, { 4, 2500 }, { 5, 2500 }, { 6, 5000 },
		{ 7, 10000 }, { 8, 2500 }, { 9, 5000 }, { 10, 10000 }, { 11, 777 }, { 12, 777 },
	};
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	size_t r;

	sdk_fake_chip.port[9].link = PORT_LINKUP;
	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct phylink_link_state state;
		size_t before = sdk_fake_call_count();
		char trace[256];

		kt_context("speed code %u", rows[r].code);
		memset(&state, 0, sizeof(state));
		state.speed = 777;
		sdk_fake_chip.port[9].speed = rows[r].code;
		sdk_fake_chip.port[9].duplex = r % 2 ? PORT_FULL_DUPLEX : PORT_HALF_DUPLEX;
		sdk_fake_chip.port[9].autoneg = r % 3 ? ENABLED : DISABLED;
		KT_EXPECT_EQ(ds->ops->phylink_mac_link_state(ds, 9, &state), 0);
		KT_EXPECT_EQ(state.link, 1);
		KT_EXPECT_EQ(state.speed, rows[r].speed);
		KT_EXPECT_EQ(state.duplex, r % 2 ? DUPLEX_FULL : DUPLEX_HALF);
		KT_EXPECT_EQ(state.an_enabled, r % 3 ? 1 : 0);
		KT_EXPECT_EQ(state.an_complete, 1);
		KT_EXPECT_EQ(state.pause, 0);
		KT_EXPECT_STREQ(fixture_call_trace(before, trace, sizeof(trace)),
				"rtk_port_linkMedia_get(0,9) rtk_port_speedDuplex_get(0,9) "
				"rtk_port_phyAutoNegoEnable_get(0,9)");
		fixture_expect_phy_mutex(before, true);
	}
	fixture_remove(pdev);
}

KT_CASE(link_state_failures_and_link_down)
{
	static const struct {
		const char *what;
		rtk_port_linkStatus_t link;
		const char *failing_call;
		int result;
		unsigned int link_after;
		const char *message;
		char level;
	} rows[] = {
		{ "link down", PORT_LINKDOWN, NULL, 0, 0, NULL, 0 },
		{ "link read fails", PORT_LINKUP, "rtk_port_linkMedia_get", 0, 0,
		  "[rtl93xx_get_link_status]: Error get link status on port 9, code 0x1, RT_ERR_FAILED\n", '3' },
		{ "speed read fails", PORT_LINKUP, "rtk_port_speedDuplex_get", 0, 0,
		  "[rtl93xx_get_link_status]: rtk_port_speedDuplex_get failed with error code 0x1, port 9, "
		  "RT_ERR_FAILED\n", '3' },
		{ "auto-negotiation read fails", PORT_LINKUP, "rtk_port_phyAutoNegoEnable_get", -EOPNOTSUPP, 1,
		  "[rtl93xx_phylink_mac_link_state]: rtk_port_phyAutoNegoEnable_get failed with error code 0x1, "
		  "port 9", '3' },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct platform_device *pdev;
		struct dsa_switch *ds;
		struct phylink_link_state state;
		long at;

		kh_reset();
		kt_context("%s", rows[r].what);
		pdev = fixture_probe();
		ds = kh_dsa_registered();
		sdk_fake_chip.port[9].link = rows[r].link;
		sdk_fake_chip.port[9].speed = PORT_SPEED_10G;
		if (rows[r].failing_call)
			sdk_fake_script(rows[r].failing_call, 1, 1);
		memset(&state, 0, sizeof(state));
		state.link = 1;
		state.speed = 777;
		KT_EXPECT_EQ(ds->ops->phylink_mac_link_state(ds, 9, &state), rows[r].result);
		KT_EXPECT_EQ(state.link, rows[r].link_after);
		KT_EXPECT_EQ(state.speed, rows[r].link_after ? 10000 : 777);
		if (rows[r].message) {
			at = kh_log_find(0, rows[r].message);
			KT_EXPECT_TRUE(at >= 0);
			if (at >= 0)
				KT_EXPECT_EQ(kh_log_at((size_t)at)->level, rows[r].level);
		}
		KT_EXPECT_EQ(mutex_is_locked(&phy_mutex), 0);
		fixture_remove(pdev);
	}
}

KT_CASE(link_state_of_ports_without_a_port)
{
	static const int ports[] = { 30, 56, 64, 100 };
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	size_t r, before = sdk_fake_call_count();

	unitMapStruct[0].portDescp[56] = NULL;
	for (r = 0; r < ARRAY_SIZE(ports); r++) {
		struct phylink_link_state state;

		kt_context("port %d", ports[r]);
		memset(&state, 0, sizeof(state));
		state.link = 1;
		state.speed = 777;
		KT_EXPECT_EQ(ds->ops->phylink_mac_link_state(ds, ports[r], &state), 0);
		KT_EXPECT_EQ(state.link, 1);
		KT_EXPECT_EQ(state.speed, 777);
	}
	KT_EXPECT_EQ(sdk_fake_call_count(), before);
	fixture_remove(pdev);
}

KT_CASE(mac_config_forces_speed_and_duplex)
{
	static const struct {
		int speed;
		int duplex;
		const char *trace;
	} rows[] = {
		{ 10, DUPLEX_HALF, "rtk_port_phyForceModeAbility_set(0,5,0,0,1)" },
		{ 100, DUPLEX_FULL, "rtk_port_phyForceModeAbility_set(0,5,1,1,1)" },
		{ 1000, DUPLEX_FULL, "rtk_port_phyForceModeAbility_set(0,5,2,1,1)" },
		{ 2500, DUPLEX_FULL, "rtk_port_phyForceModeAbility_set(0,5,5,1,1)" },
		{ 5000, DUPLEX_FULL, "rtk_port_phyForceModeAbility_set(0,5,6,1,1)" },
		{ 10000, DUPLEX_FULL, "rtk_port_phyForceModeAbility_set(0,5,7,1,1)" },
		{ 20000, DUPLEX_FULL, "" },
		{ SPEED_UNKNOWN, DUPLEX_FULL, "" },
	};
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct phylink_link_state state;
		size_t before = sdk_fake_call_count();
		char trace[256];

		kt_context("speed %d", rows[r].speed);
		memset(&state, 0, sizeof(state));
		state.speed = rows[r].speed;
		state.duplex = rows[r].duplex;
		ds->ops->phylink_mac_config(ds, 5, MLO_AN_FIXED, &state);
		KT_EXPECT_STREQ(fixture_call_trace(before, trace, sizeof(trace)), rows[r].trace);
		fixture_expect_phy_mutex(before, true);
	}
	fixture_remove(pdev);
}

KT_CASE(link_down_clears_the_timestamping_configuration)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	size_t before = sdk_fake_call_count();

	priv->ptp_port[4].config.flags = 1;
	priv->ptp_port[4].config.tx_type = HWTSTAMP_TX_ON;
	priv->ptp_port[4].config.rx_filter = HWTSTAMP_FILTER_PTP_V2_EVENT;
	priv->ptp_port[5].config.tx_type = HWTSTAMP_TX_ON;
	ds->ops->phylink_mac_link_down(ds, 4, MLO_AN_PHY, PHY_INTERFACE_MODE_SGMII);
	ds->ops->phylink_mac_link_down(ds, 56, MLO_AN_PHY, PHY_INTERFACE_MODE_SGMII);
	KT_EXPECT_EQ(priv->ptp_port[4].config.flags, 0);
	KT_EXPECT_EQ(priv->ptp_port[4].config.tx_type, HWTSTAMP_TX_OFF);
	KT_EXPECT_EQ(priv->ptp_port[4].config.rx_filter, HWTSTAMP_FILTER_NONE);
	KT_EXPECT_EQ(priv->ptp_port[5].config.tx_type, HWTSTAMP_TX_ON);
	KT_EXPECT_EQ(sdk_fake_call_count(), before);
	fixture_remove(pdev);
}

static int32 link_event(int port, rtk_port_linkStatus_t status)
{
	return sdk_fake_chip.link_callback(0, port, status, sdk_fake_chip.link_callback_arg);
}

KT_CASE(link_events_reach_phylink_for_user_ports)
{
	struct platform_device *pdev;
	struct rtl93xx_priv *priv;
	const struct kh_phylink_change *changes;
	size_t n;

	/* port 4 has no interface, so no phylink */
	kh_dsa_fail_port_create(4, -ENOMEM);
	pdev = fixture_probe();
	priv = fixture_priv(pdev);

	KT_ASSERT_TRUE(sdk_fake_chip.link_callback != NULL);
	KT_EXPECT_TRUE(sdk_fake_chip.link_callback_arg == priv);
	KT_EXPECT_EQ(link_event(3, PORT_LINKUP), 0);
	KT_EXPECT_EQ(priv->port[3].link_up, 1);
	kh_run_due_work();
	KT_EXPECT_EQ(link_event(28, PORT_LINKUP), 0);
	KT_EXPECT_EQ(priv->port[28].link_up, 1);
	KT_EXPECT_EQ(link_event(4, PORT_LINKUP), 0);
	KT_EXPECT_EQ(priv->port[4].link_up, 1);
	KT_EXPECT_EQ(link_event(60, PORT_LINKUP), 0);
	KT_EXPECT_EQ(link_event(3, PORT_LINKDOWN), 0);
	KT_EXPECT_EQ(priv->port[3].link_up, 0);
	kh_run_due_work();
	n = kh_dsa_phylink_changes(&changes);
	KT_ASSERT_EQ(n, 2);
	KT_EXPECT_EQ(changes[0].port, 3);
	KT_EXPECT_EQ(changes[0].up, true);
	KT_EXPECT_EQ(changes[1].port, 3);
	KT_EXPECT_EQ(changes[1].up, false);
	fixture_remove(pdev);
}

/*
 * The SDK does not say in which context its link monitor calls: the callback sleeps nowhere, and phylink
 * hears of the change from a work.
 */
KT_CASE(link_events_from_any_context_reach_phylink)
{
	static const struct {
		const char *what;
		enum sdk_fake_link_context context;
	} rows[] = {
		{ "the monitor's thread", SDK_FAKE_LINK_FROM_THREAD },
		{ "a softirq", SDK_FAKE_LINK_FROM_SOFTIRQ },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct platform_device *pdev;
		struct rtl93xx_priv *priv;
		const struct kh_phylink_change *changes;

		kh_reset();
		kt_context("%s", rows[r].what);
		pdev = fixture_probe();
		priv = fixture_priv(pdev);
		sdk_fake_chip.link_context = rows[r].context;
		KT_EXPECT_EQ(sdk_fake_link_event(3, PORT_LINKUP), 0);
		KT_EXPECT_EQ(priv->port[3].link_up, 1);
		kh_run_due_work();
		KT_EXPECT_EQ(sdk_fake_link_event(3, PORT_LINKDOWN), 0);
		KT_EXPECT_EQ(priv->port[3].link_up, 0);
		kh_run_due_work();
		KT_ASSERT_EQ(kh_dsa_phylink_changes(&changes), 2);
		KT_EXPECT_EQ(changes[0].port, 3);
		KT_EXPECT_EQ(changes[0].up, true);
		KT_EXPECT_EQ(changes[1].up, false);
		KT_EXPECT_EQ(kh_fault_count(), 0);
		fixture_remove(pdev);
	}
}

/*
 * Changes that come faster than the work runs: phylink still hears of every drop, which it must show
 * (carrier off) even when the link is back by the time it looks.
 */
KT_CASE(a_drop_the_work_has_not_told_yet_reaches_phylink)
{
	static const struct {
		const char *what;
		rtk_port_linkStatus_t events[3];
		size_t event_count;
		bool told[2];
		size_t told_count;
	} rows[] = {
		{ "down", { PORT_LINKDOWN }, 1, { false }, 1 },
		{ "down, then up again", { PORT_LINKDOWN, PORT_LINKUP }, 2, { false, true }, 2 },
		{ "down, up, down", { PORT_LINKDOWN, PORT_LINKUP, PORT_LINKDOWN }, 3, { false }, 1 },
		{ "up while up", { PORT_LINKUP }, 1, { true }, 1 },
	};
	size_t r, i;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct platform_device *pdev;
		const struct kh_phylink_change *changes;
		size_t before;

		kh_reset();
		kt_context("%s", rows[r].what);
		pdev = fixture_probe();
		KT_EXPECT_EQ(link_event(3, PORT_LINKUP), 0);
		kh_run_due_work();
		before = kh_dsa_phylink_changes(&changes);
		for (i = 0; i < rows[r].event_count; i++)
			KT_EXPECT_EQ(link_event(3, rows[r].events[i]), 0);
		kh_run_due_work();
		KT_ASSERT_EQ(kh_dsa_phylink_changes(&changes) - before, rows[r].told_count);
		for (i = 0; i < rows[r].told_count; i++) {
			KT_EXPECT_EQ(changes[before + i].port, 3);
			KT_EXPECT_EQ(changes[before + i].up, rows[r].told[i]);
		}
		fixture_remove(pdev);
	}
}

KT_CASE(link_events_after_remove_touch_nothing)
{
	struct platform_device *pdev = fixture_probe();
	rtk_port_linkMon_callback_t callback = sdk_fake_chip.link_callback;
	void *arg = sdk_fake_chip.link_callback_arg;
	const struct kh_phylink_change *changes;

	kh_platform_device_del(pdev);
	/* the record is freed: the callback must not read it (the sanitizer would see it) */
	KT_EXPECT_EQ(callback(0, 3, PORT_LINKUP, arg), -1);
	KT_EXPECT_EQ(kh_dsa_phylink_changes(&changes), 0);
	fixture_module_unload();
	KT_EXPECT_STREQ(kh_leaks(), "");
}

KT_MAIN(
	KT(enable_and_disable_hold_phy_mutex),
	KT(a_refused_enable_is_an_error),
	KT(validate_keeps_the_supported_link_modes),
	KT(link_state_speed_codes),
	KT(link_state_failures_and_link_down),
	KT(link_state_of_ports_without_a_port),
	KT(mac_config_forces_speed_and_duplex),
	KT(link_down_clears_the_timestamping_configuration),
	KT(link_events_reach_phylink_for_user_ports),
	KT(link_events_from_any_context_reach_phylink),
	KT(a_drop_the_work_has_not_told_yet_reaches_phylink),
	KT(link_events_after_remove_touch_nothing)
)
