/* Switch set-up: its SDK calls in order, its messages, the rule block, the CPU port and the port fixtures. */
#include <stdio.h>
#include <string.h>

#include "harness.h"
#include "dsaport_fixture.h"

/* ",call" once for each front port */
static const char *per_front_port(const char *call, char *buf, size_t size)
{
	size_t used = 0;
	int port;

	buf[0] = '\0';
	for (port = 0; port < 28; port++)
		used += (size_t)snprintf(buf + used, size - used, ",%s", call);
	return buf;
}

KT_CASE(setup_calls_the_sdk_in_order_without_phy_mutex)
{
	struct platform_device *pdev = fixture_probe();
	char names[4096], links[2048], traps[2048], expected[4096];
	size_t i;

	snprintf(expected, sizeof(expected),
		 "rtk_switch_mgmtMacAddr_get,rtk_pie_blockLookupEnable_set,rtk_pie_phase_set,"
		 "rtk_acl_templateSelector_get,rtk_acl_templateSelector_set,drv_nic_rx_status_get,"
		 "drv_nic_rx_start,rtk_acl_ruleEntryField_write,rtk_switch_mgmtMacAddr_get,"
		 "rtk_acl_ruleEntryField_write,rtk_acl_ruleEntryField_write,rtk_acl_ruleEntryField_write,"
		 "rtk_acl_ruleAction_get,rtk_acl_ruleAction_set,rtk_acl_ruleValidate_set"
		 ",drv_generalCtrlGPIO_devEnable_set,drv_generalCtrlGPIO_pin_init,rtk_time_portPtpOper_set,"
		 "rtk_time_portRefTime_set,rtk_time_portRefTime_set,rtk_time_portPtpBcastOper_set,"
		 "rtk_time_portPtpBcastOper_set,drv_generalCtrlGPIO_dataBit_set,rtk_time_portRefTimeAdjust_set,"
		 "rtk_time_portPtpBcastOper_set"
		 ",rtk_port_linkMon_register%s%s,rtk_stp_mstpInstanceMode_get",
		 per_front_port("rtk_port_linkMedia_get", links, sizeof(links)),
		 per_front_port("rtk_trap_portMgmtFrameAction_set", traps, sizeof(traps)));
	KT_EXPECT_STREQ(fixture_call_names(0, names, sizeof(names)), expected);
	for (i = 0; i < sdk_fake_call_count(); i++) {
		kt_context("call %zu", i);
		/* the PTP PHYs' time unit and the ports' links alone are read under phy_mutex */
		KT_EXPECT_EQ(sdk_fake_call_at(i)->phy_mutex_held,
			     strncmp(sdk_fake_call_at(i)->name, "rtk_time_", 9) == 0 ||
			     strcmp(sdk_fake_call_at(i)->name, "rtk_port_linkMedia_get") == 0);
		KT_EXPECT_EQ(sdk_fake_call_at(i)->args[0], 0);
	}
	fixture_remove(pdev);
}

KT_CASE(setup_messages)
{
	struct platform_device *pdev = fixture_probe();
	const struct kh_log_line *first = kh_log_at(0), *second = kh_log_at(1), *third = kh_log_at(2);

	KT_ASSERT_EQ(kh_log_count(), 3);
	KT_EXPECT_EQ(first->level, 'c');
	KT_EXPECT_STREQ(first->text, "DSAPORT Driver Module Initialize\n");
	KT_EXPECT_EQ(second->level, '6');
	KT_EXPECT_STREQ(second->origin, "switch@1b000000");
	KT_EXPECT_STREQ(second->text, "rtl93xx DSA setup called\n");
	KT_EXPECT_EQ(third->level, '6');
	KT_EXPECT_STREQ(third->text, "PTP init success");
	fixture_remove(pdev);
}

KT_CASE(init_messages_follow_their_switch)
{
	struct platform_device *pdev;

	log_initMsgEn = 0;
	pdev = fixture_probe();
	KT_EXPECT_EQ(fixture_log_count("DSAPORT Driver Module Initialize\n"), 0);
	KT_EXPECT_EQ(kh_log_count(), 2);
	fixture_remove(pdev);
}

KT_CASE(setup_state_of_the_record)
{
	struct platform_device *pdev;
	struct rtl93xx_priv *priv;
	static const u8 mac[ETH_ALEN] = { 0x00, 0xe0, 0x4c, 0x93, 0x00, 0x01 };

	sdk_fake_chip.mstp_mode = 0;
	pdev = fixture_probe();
	priv = fixture_priv(pdev);
	KT_EXPECT_EQ(priv->acl_next_entry, 2);
	KT_EXPECT_EQ(priv->unit, 0);
	KT_EXPECT_EQ(priv->mstp_mode, 0);
	KT_EXPECT_EQ(memcmp(priv->switch_mac, mac, ETH_ALEN), 0);
	KT_EXPECT_TRUE(priv->ds == kh_dsa_registered());
	KT_EXPECT_TRUE(priv->ds->priv == priv);
	KT_EXPECT_TRUE(priv->dev == &pdev->dev);
	KT_EXPECT_EQ(priv->ds->num_ports, 57);
	fixture_remove(pdev);
}

KT_CASE(setup_reads_the_stp_mode_from_the_chip)
{
	struct platform_device *pdev;

	sdk_fake_chip.mstp_mode = 1;
	pdev = fixture_probe();
	KT_EXPECT_EQ(fixture_priv(pdev)->mstp_mode, 1);
	fixture_remove(pdev);
}

KT_CASE(setup_writes_the_rule_block)
{
	struct platform_device *pdev;
	const struct sdk_fake_call *c;

	sdk_fake_chip.template_selector.template_id[0] = 7;
	sdk_fake_chip.template_selector.template_id[1] = 8;
	sdk_fake_chip.template_selector.template_id[2] = 9;
	pdev = fixture_probe();
	c = sdk_fake_find("rtk_pie_blockLookupEnable_set", 0);
	KT_EXPECT_EQ(c->args[1], 0);
	KT_EXPECT_EQ(c->args[2], 1);
	c = sdk_fake_find("rtk_pie_phase_set", 0);
	KT_EXPECT_EQ(c->args[1], 0);
	KT_EXPECT_EQ(c->args[2], 1);
	c = sdk_fake_find("rtk_acl_templateSelector_set", 0);
	KT_EXPECT_EQ(c->args[1], 0);
	KT_EXPECT_EQ(c->args[2], 2);
	KT_EXPECT_EQ(c->args[3], 8);
	KT_EXPECT_EQ(c->args[4], 9);
	fixture_remove(pdev);
}

KT_CASE(a_failing_rule_block_call_is_reported_and_setup_goes_on)
{
	static const struct {
		const char *call;
		const char *message;
		size_t calls_made;
	} rows[] = {
		{ "rtk_pie_blockLookupEnable_set", "!rtkErr: rtk_pie_blockLookupEnable_set fail (unit=0)\n", 1 },
		{ "rtk_pie_phase_set", "!rtkErr: rtk_pie_phase_set fail (unit=0)\n", 2 },
		{ "rtk_acl_templateSelector_get", "!rtkErr: rtk_acl_templateSelector_get fail (unit=0)\n", 3 },
		{ "rtk_acl_templateSelector_set", "!rtkErr: rtk_acl_templateSelector_set fail (unit=0)\n", 4 },
	};
	static const char *const block_calls[] = {
		"rtk_pie_blockLookupEnable_set", "rtk_pie_phase_set", "rtk_acl_templateSelector_get",
		"rtk_acl_templateSelector_set",
	};
	size_t r, i;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct platform_device *pdev;
		const struct kh_log_line *l;
		long at;
		size_t made = 0;
		const char *prefix = "*** [RT_ERR] drivers/net/switch/dsaport/dsaport_drv.c:";
		const char *suffix = ": In function 'rtl93xx_setup_pie_block0'\n"
				     "             Error Code: 0x10006\n\n";

		kh_reset();
		kt_context("%s", rows[r].call);
		sdk_fake_script(rows[r].call, 1, 0x10006);
		pdev = fixture_probe();
		for (i = 0; i < ARRAY_SIZE(block_calls); i++)
			made += sdk_fake_count_of(block_calls[i]);
		KT_EXPECT_EQ(made, rows[r].calls_made);
		at = kh_log_find(0, rows[r].message);
		KT_ASSERT_TRUE(at >= 0);
		KT_EXPECT_STREQ(kh_log_at((size_t)at)->origin, "rt_log");
		KT_EXPECT_EQ(kh_log_at((size_t)at)->level, '2');
		KT_EXPECT_EQ(sdk_fake_find("rt_log", 0)->args[1], 4);
		l = kh_log_at((size_t)at + 1);
		KT_ASSERT_TRUE(l != NULL);
		KT_EXPECT_EQ(l->level, 'c');
		KT_EXPECT_EQ(strncmp(l->text, prefix, strlen(prefix)), 0);
		KT_EXPECT_TRUE(strlen(l->text) > strlen(suffix) &&
			       strcmp(l->text + strlen(l->text) - strlen(suffix), suffix) == 0);
		l = kh_log_at((size_t)at + 2);
		KT_ASSERT_TRUE(l != NULL);
		KT_EXPECT_EQ(l->level, 'c');
		KT_EXPECT_STREQ(l->text, "DSAPORT: Failed setup pie block 0\n");
		KT_EXPECT_TRUE(kh_dsa_registered() != NULL);
		KT_EXPECT_EQ(sdk_fake_count_of("rtk_stp_mstpInstanceMode_get"), 1);
		fixture_remove(pdev);
	}
}

KT_CASE(sdk_error_report_follows_the_log_switches)
{
	static const struct {
		uint32 err_enabled;
		int32 rt_log_result;
		uint32 msg_enabled;
		size_t rt_log_calls;
		size_t sdk_lines;
		size_t located_lines;
		size_t failed_lines;
	} rows[] = {
		{ 1, 0, 1, 1, 1, 1, 1 },
		{ 0, 0, 1, 0, 0, 0, 1 },
		{ 1, 1, 1, 1, 0, 0, 1 },
		{ 1, 0, 0, 1, 1, 1, 0 },
	};
	size_t r, i;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct platform_device *pdev;
		size_t located = 0;

		kh_reset();
		kt_context("row %zu", r);
		log_initErrEn = rows[r].err_enabled;
		log_initMsgEn = rows[r].msg_enabled;
		sdk_fake_rt_log_result = rows[r].rt_log_result;
		sdk_fake_script("rtk_pie_phase_set", 1, 1);
		pdev = fixture_probe();
		KT_EXPECT_EQ(sdk_fake_count_of("rt_log"), rows[r].rt_log_calls);
		KT_EXPECT_EQ(fixture_log_count("!rtkErr: rtk_pie_phase_set fail (unit=0)\n"), rows[r].sdk_lines);
		for (i = 0; i < kh_log_count(); i++)
			located += strncmp(kh_log_at(i)->text, "*** [RT_ERR]", 12) == 0;
		KT_EXPECT_EQ(located, rows[r].located_lines);
		KT_EXPECT_EQ(fixture_log_count("DSAPORT: Failed setup pie block 0\n"), rows[r].failed_lines);
		fixture_remove(pdev);
	}
}

KT_CASE(reception_already_running_is_not_started_again)
{
	struct platform_device *pdev;

	sdk_fake_chip.rx_running = 1;
	pdev = fixture_probe();
	KT_EXPECT_EQ(sdk_fake_count_of("drv_nic_rx_status_get"), 1);
	KT_EXPECT_EQ(sdk_fake_count_of("drv_nic_rx_start"), 0);
	fixture_remove(pdev);
}

KT_CASE(bpdus_take_action_1_on_every_valid_front_port)
{
	struct platform_device *pdev;
	struct rtl93xx_priv *priv;
	size_t i;
	int port;
	char seen[RTK_MAX_NUM_OF_PORTS] = { 0 };

	sdk_fake_port_descp[5].attr = RTL93XX_PORT_DESCP_SKIP;
	unitMapStruct[0].portDescp[7] = &portDescpEmpty;
	unitMapStruct[0].portDescp[9] = NULL;
	pdev = fixture_probe();
	priv = fixture_priv(pdev);
	for (i = 0; i < sdk_fake_count_of("rtk_trap_portMgmtFrameAction_set"); i++) {
		const struct sdk_fake_call *c = sdk_fake_find("rtk_trap_portMgmtFrameAction_set", i);

		KT_EXPECT_EQ(c->args[2], 8);
		KT_EXPECT_EQ(c->args[3], 1);
		seen[c->args[1]]++;
	}
	for (port = 0; port < RTK_MAX_NUM_OF_PORTS; port++) {
		int valid = port < 28 && port != 5 && port != 7 && port != 9;

		kt_context("port %d", port);
		KT_EXPECT_EQ(seen[port], valid);
	}
	for (port = 0; port < RTL93XX_MAX_PORTS; port++) {
		KT_EXPECT_EQ(priv->port[port].lbd_enabled, 0);
		KT_EXPECT_EQ(priv->port[port].stp_enabled, 0);
	}
	fixture_remove(pdev);
}

KT_CASE(a_failing_bpdu_trap_is_logged_after_the_loop)
{
	struct platform_device *pdev;

	sdk_fake_script("rtk_trap_portMgmtFrameAction_set", 28, 1);
	pdev = fixture_probe();
	KT_EXPECT_EQ(fixture_log_count("(rtl93xx_setup): Error trap BDPU frames, error RT_ERR_FAILED, code 0x1"), 1);
	fixture_remove(pdev);
}

KT_CASE(chip_read_failures_are_logged_and_setup_goes_on)
{
	struct platform_device *pdev;
	struct rtl93xx_priv *priv;
	static const u8 zero[ETH_ALEN];

	sdk_fake_chip.mstp_mode = 1;
	sdk_fake_script("rtk_switch_mgmtMacAddr_get", 1, 1);
	sdk_fake_script("rtk_stp_mstpInstanceMode_get", 1, 0xF001);
	pdev = fixture_probe();
	priv = fixture_priv(pdev);
	KT_EXPECT_EQ(fixture_log_count("(rtl93xx_setup): Error get mac addr, error RT_ERR_FAILED, code 0x1"), 1);
	KT_EXPECT_EQ(fixture_log_count("(rtl93xx_setup): Error get stp mode, error RT_ERR_INPUT, code 0xf001"), 1);
	KT_EXPECT_EQ(memcmp(priv->switch_mac, zero, ETH_ALEN), 0);
	KT_EXPECT_EQ(priv->mstp_mode, 0);
	KT_EXPECT_TRUE(kh_dsa_registered() != NULL);
	fixture_remove(pdev);
}

KT_CASE(a_wrong_cpu_port_fails_setup_and_probe)
{
	static const uint32 cpu_ports[] = { 27, 56, 60 };
	size_t r;

	for (r = 0; r < ARRAY_SIZE(cpu_ports); r++) {
		struct platform_device *pdev;
		char expected[64];
		int result;
		long at;

		kh_reset();
		kt_context("unit map CPU port %u", cpu_ports[r]);
		unitMapStruct[0].cpu_port = cpu_ports[r];
		pdev = fixture_add_device(&result);
		KT_EXPECT_EQ(result, -EINVAL);
		snprintf(expected, sizeof(expected), "port %u is not the CPU port\n", cpu_ports[r]);
		at = kh_log_find(0, expected);
		KT_ASSERT_TRUE(at >= 0);
		KT_EXPECT_EQ(kh_log_at((size_t)at)->level, '3');
		KT_EXPECT_EQ(sdk_fake_call_count(), 0);
		KT_EXPECT_TRUE(kh_dsa_registered() == NULL);
		KT_EXPECT_EQ(kh_live_allocations(), 0);
		KT_EXPECT_TRUE(!kh_platform_device_bound(pdev));
		fixture_remove(pdev);
	}
}

KT_CASE(valid_front_ports)
{
	static const struct {
		int port;
		bool valid;
	} rows[] = {
		{ -1, false }, { 0, false }, { 1, true }, { 20, true }, { 21, false }, { 22, false },
		{ 23, false }, { 24, false }, { 63, true }, { 64, false }, { 1000, false },
	};
	size_t r;

	unitMapStruct[0].min_port = 1;
	unitMapStruct[0].max_port = 63;
	unitMapStruct[0].portDescp[20] = &sdk_fake_port_descp[20];
	unitMapStruct[0].portDescp[21] = &portDescpEmpty;
	unitMapStruct[0].portDescp[22] = NULL;
	sdk_fake_port_descp[23].attr = RTL93XX_PORT_DESCP_SKIP | 0x01;
	sdk_fake_port_descp[24].attr = 0x08;
	unitMapStruct[0].portDescp[63] = &sdk_fake_port_descp[27];
	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		kt_context("port %d", rows[r].port);
		KT_EXPECT_EQ(rtl93xx_port_is_valid(0, rows[r].port), rows[r].valid);
	}
	sdk_fake_port_descp[25].attr = 0x07;
	KT_EXPECT_EQ(rtl93xx_port_is_valid(0, 25), true);
}

/* Set-up reads each front port's link once; one it cannot read is logged and left down. */
KT_CASE(a_link_that_cannot_be_read_at_setup_is_logged)
{
	struct platform_device *pdev;
	struct rtl93xx_priv *priv;
	long at;

	sdk_fake_chip.port[3].link = PORT_LINKUP;
	sdk_fake_chip.port[4].link = PORT_LINKUP;
	/* ports 0 to 3 in order: the fourth read is port 3's */
	sdk_fake_script("rtk_port_linkMedia_get", 4, 0xF001);
	pdev = fixture_probe();
	priv = fixture_priv(pdev);
	at = kh_log_find(0, "(rtl93xx_link_read_all): Error get link status on port 3, error RT_ERR_INPUT, code 0xf001");
	KT_ASSERT_TRUE(at >= 0);
	KT_EXPECT_EQ(kh_log_at((size_t)at)->level, '3');
	KT_EXPECT_EQ(priv->port[3].link_up, 0);
	KT_EXPECT_EQ(priv->port[4].link_up, 1);
	KT_EXPECT_TRUE(kh_dsa_registered() != NULL);
	fixture_remove(pdev);
}

KT_MAIN(
	KT(setup_calls_the_sdk_in_order_without_phy_mutex),
	KT(a_link_that_cannot_be_read_at_setup_is_logged),
	KT(setup_messages),
	KT(init_messages_follow_their_switch),
	KT(setup_state_of_the_record),
	KT(setup_reads_the_stp_mode_from_the_chip),
	KT(setup_writes_the_rule_block),
	KT(a_failing_rule_block_call_is_reported_and_setup_goes_on),
	KT(sdk_error_report_follows_the_log_switches),
	KT(reception_already_running_is_not_started_again),
	KT(bpdus_take_action_1_on_every_valid_front_port),
	KT(a_failing_bpdu_trap_is_logged_after_the_loop),
	KT(chip_read_failures_are_logged_and_setup_goes_on),
	KT(a_wrong_cpu_port_fails_setup_and_probe),
	KT(valid_front_ports)
)
