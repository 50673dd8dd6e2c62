/*
 * Loop detection: the trap rule, the probe frame and its transmit tag byte for byte, the periodic sender,
 * blocking and recovery across the jiffies wrap, and every packet freed exactly once.
 */
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <linux/jiffies.h>
#include <rtk/stp.h>
#include <drv/nic/nic.h>

#include "harness.h"
#include "dsaport_fixture.h"

/* Runs the driver's loop detection with the chip, the packet driver and the clock all under the
   test's control. Probes leave through the fake packet driver, which records each frame, and come
   in through kh_dsa_receive_loop_frame. Nothing happens by itself in between: a case moves jiffies
   forward and then calls kh_run_due_work, which runs the sender, the writes of blocked states and
   the recoveries that have fallen due. Port state is set and read directly in priv->port. Cases
   with a table call kh_reset before each row, and any scripted failure or held frame has to be set
   up after that. */
#define LBD_MAGIC_BYTES 0x4C, 0x42, 0x44, 0x54

static const u8 switch_mac[ETH_ALEN] = { 0x00, 0xe0, 0x4c, 0x93, 0x00, 0x01 };

/* A probe's payload from the byte after the EtherType, as the framework hands it over. */
static void payload_from(u8 *payload, int sender, u32 magic)
{
	/* 46 bytes is a 60-byte frame less its 14-byte Ethernet header; the caller's buffer must be at
	   least that long. */
	memset(payload, 0, 46);
	/* Magic in bytes 0 to 3 and sender in bytes 4 and 5, both high byte first. With the header in
	   front these are frame bytes 14 to 19, where the transmit case expects them. */
	payload[0] = magic >> 24;
	payload[1] = magic >> 16;
	payload[2] = magic >> 8;
	payload[3] = magic;
	payload[4] = sender >> 8;
	payload[5] = sender;
}

/* A probe in the receive softirq; the block it decides reaches the chip from a work. */
static void probe_arrives(struct rtl93xx_priv *priv, int ingress, int sender)
{
	u8 payload[46];

	payload_from(payload, sender, 0x4C424454);
	/* True says only that the frame was taken, not that a loop was found: probes with another
	   magic or on a port with detection off get it too. */
	KT_EXPECT_TRUE(kh_dsa_receive_loop_frame(ingress, payload));
}

/* Sets both conditions the sender asks for, straight in the driver's record and without a link
   event. A port with only one of them gets no probe, as ports 7 and 9 show in the cadence case. */
static void enable_port(struct rtl93xx_priv *priv, int port, bool link_up)
{
	priv->port[port].lbd_enabled = 1;
	priv->port[port].link_up = link_up;
}

/* Matches the start of each line only, so messages that go on to name different ports are counted
   together. */
static int count_lines_starting(const char *prefix)
{
	size_t i;
	int n = 0;

	for (i = 0; i < kh_log_count(); i++)
		n += strncmp(kh_log_at(i)->text, prefix, strlen(prefix)) == 0;
	return n;
}

KT_CASE(trap_rule_fields_and_action)
{
	struct platform_device *pdev;
	const struct sdk_fake_acl_field *f;
	/* Entry 1 belongs to this rule; the rules for IP addresses start at entry 2. */
	const struct sdk_fake_acl_entry *entry = &sdk_fake_chip.acl[1][1];
	static const u8 dmac[ETH_ALEN] = { 0x03, 0x00, 0x00, 0x00, 0x00, 0x01 };
	static const u8 full[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	rtk_acl_action_t expected;
	size_t i;

	/* what the chip held before: only the words the rule names change */
	for (i = 0; i < RTK_ACL_ACTION_WORDS; i++)
		sdk_fake_chip.acl[1][1].action.word[i] = 0xA5A50000 + i;
	/* Copied after the fill and before probe, which is when the driver writes the rule; the lines
	   below then apply the changes the rule is meant to make. */
	expected = sdk_fake_chip.acl[1][1].action;
	expected.word[0] = 1;
	expected.word[1] = 4;
	expected.word[2] = FIXTURE_CPU_PORT;
	expected.word[4] &= ~0x40U;
	expected.word[5] = 0;
	expected.word[25] = 1;
	expected.word[27] = 1;
	expected.word[43] = 1;
	expected.word[44] = 7;

	pdev = fixture_probe();
	f = sdk_fake_acl_field(1, 1, 0);
	KT_ASSERT_TRUE(f);
	KT_EXPECT_EQ(f->data[0] << 8 | f->data[1], 1);
	KT_EXPECT_EQ(f->mask[0] << 8 | f->mask[1], 1);
	/* Fields 19, 18 and 28 carry source, destination and EtherType, each under a full mask.
	   Together they match the first 14 bytes of the frame the driver sends, so only this switch's
	   own probes are trapped. */
	f = sdk_fake_acl_field(1, 1, 19);
	KT_ASSERT_TRUE(f);
	KT_EXPECT_EQ(memcmp(f->data, switch_mac, ETH_ALEN), 0);
	KT_EXPECT_EQ(memcmp(f->mask, full, ETH_ALEN), 0);
	f = sdk_fake_acl_field(1, 1, 18);
	KT_ASSERT_TRUE(f);
	KT_EXPECT_EQ(memcmp(f->data, dmac, ETH_ALEN), 0);
	KT_EXPECT_EQ(memcmp(f->mask, full, ETH_ALEN), 0);
	f = sdk_fake_acl_field(1, 1, 28);
	KT_ASSERT_TRUE(f);
	/* The two bytes are joined high byte first: 0x88 << 8 is 0x8800, and with 0xB5 that makes
	   0x88B5. */
	KT_EXPECT_EQ(f->data[0] << 8 | f->data[1], 0x88B5);
	KT_EXPECT_EQ(f->mask[0] << 8 | f->mask[1], 0xFFFF);
	/* Exactly the four fields above; an extra one would narrow the match. */
	KT_EXPECT_EQ(entry->field_count, 4);
	for (i = 0; i < RTK_ACL_ACTION_WORDS; i++) {
		kt_context("action word %zu", i);
		KT_EXPECT_EQ(entry->action.word[i], expected.word[i]);
	}
	KT_EXPECT_EQ(entry->valid, 1);
	KT_EXPECT_EQ(sdk_fake_find("rtk_acl_ruleValidate_set", 0)->args[1], 1);
	KT_EXPECT_EQ(sdk_fake_find("rtk_acl_ruleValidate_set", 0)->args[2], 1);
	KT_EXPECT_EQ(fixture_log_count("DSAPORT: Failed init acl rule for trap lbd packets\n"), 0);
	fixture_remove(pdev);
}

KT_CASE(trap_rule_without_the_switch_mac_matches_a_zero_source)
{
	struct platform_device *pdev;
	const struct sdk_fake_acl_field *f;
	static const u8 zero[ETH_ALEN];

	/* the first read is set-up's own, the second the rule's */
	sdk_fake_script("rtk_switch_mgmtMacAddr_get", 2, 0xF001);
	pdev = fixture_probe();
	f = sdk_fake_acl_field(1, 1, 19);
	KT_ASSERT_TRUE(f);
	/* The failed read does not stop the rule: it is written with an all-zero source and still made
	   valid. */
	KT_EXPECT_EQ(memcmp(f->data, zero, ETH_ALEN), 0);
	KT_EXPECT_EQ(sdk_fake_chip.acl[1][1].valid, 1);
	fixture_remove(pdev);
}

/* Fails each chip call of the rule in turn. A failing nth field write leaves n - 1 fields behind,
   and the action and validation steps come after all four. In every row the entry must stay
   invalid, probe must go on, and the log must say which step failed. */
KT_CASE(trap_rule_failure_at_each_step)
{
	static const struct {
		const char *call;
		unsigned int nth;
		const char *message;
		u32 fields_written;
		bool validated_call;
	} rows[] = {
		{ "rtk_acl_ruleEntryField_write", 1,
		  "!rtkErr: rtk_acl_ruleEntryField_write for template_id fail (unit=0)\n", 0, false },
		{ "rtk_acl_ruleEntryField_write", 2,
		  "!rtkErr: rtk_acl_ruleEntryField_write for lb_times fail (unit=0)\n", 1, false },
		{ "rtk_acl_ruleEntryField_write", 3,
		  "!rtkErr: rtk_acl_ruleEntryField_write for lb_times fail (unit=0)\n", 2, false },
		{ "rtk_acl_ruleEntryField_write", 4,
		  "!rtkErr: rtk_acl_ruleEntryField_write for lb_times fail (unit=0)\n", 3, false },
		{ "rtk_acl_ruleAction_get", 1, "!rtkErr: rtk_acl_ruleAction_get fail (unit=0)\n", 4, false },
		{ "rtk_acl_ruleAction_set", 1, "!rtkErr: rtk_acl_ruleAction_set fail (unit=0)\n", 4, false },
		{ "rtk_acl_ruleValidate_set", 1, "!rtkErr: rtk_acl_ruleValidate_set fail (unit=0)\n", 4, true },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct platform_device *pdev;
		char located[256];
		long at;

		kh_reset();
		kt_context("%s #%u", rows[r].call, rows[r].nth);
		/* Scripted before probe, because probe is what writes the rule. */
		sdk_fake_script(rows[r].call, rows[r].nth, 0xF001);
		pdev = fixture_probe();
		at = kh_log_find(0, rows[r].message);
		KT_ASSERT_TRUE(at >= 0);
		KT_EXPECT_STREQ(kh_log_at((size_t)at)->origin, "rt_log");
		/* Makes sure the two lines after the match exist before they are read. */
		KT_ASSERT_TRUE((size_t)at + 2 < kh_log_count());
		snprintf(located, sizeof(located), "*** [RT_ERR] drivers/net/switch/dsaport/dsaport_lbd.c:");
		KT_EXPECT_EQ(strncmp(kh_log_at((size_t)at + 1)->text, located, strlen(located)), 0);
		KT_EXPECT_TRUE(strstr(kh_log_at((size_t)at + 1)->text,
				      ": In function 'trap2CPU_lbd_packets'\n"
				      "             Error Code: 0xF001\n\n") != NULL);
		KT_EXPECT_STREQ(kh_log_at((size_t)at + 2)->text,
				"DSAPORT: Failed init acl rule for trap lbd packets\n");
		KT_EXPECT_EQ(sdk_fake_chip.acl[1][1].field_count, rows[r].fields_written);
		/* The flag is compared as a number: true means exactly one call, false none at all. */
		KT_EXPECT_EQ(sdk_fake_count_of("rtk_acl_ruleValidate_set"), rows[r].validated_call);
		KT_EXPECT_EQ(sdk_fake_chip.acl[1][1].valid, 0);
		/* the rule is blind, the sender still runs */
		KT_EXPECT_EQ(kh_pending_work(), 1);
		fixture_remove(pdev);
	}
}

/* The ports are chosen around the seam between the two 32-bit halves of the port mask: 31 is the
   top bit of the low half, 32 the bottom bit of the high half. Port 45 is bit 45 - 32 = 13 there,
   0x2000, which stands in the tag as 00 00 20 00. */
KT_CASE(probe_frame_and_transmit_tag_byte_for_byte)
{
	static const struct {
		int port;
		u8 mask_lo[4];
		u8 mask_hi[4];
	} rows[] = {
		{ 0, { 0x00, 0x00, 0x00, 0x01 }, { 0, 0, 0, 0 } },
		{ 5, { 0x00, 0x00, 0x00, 0x20 }, { 0, 0, 0, 0 } },
		{ 31, { 0x80, 0x00, 0x00, 0x00 }, { 0, 0, 0, 0 } },
		{ 32, { 0, 0, 0, 0 }, { 0x00, 0x00, 0x00, 0x01 } },
		{ 45, { 0, 0, 0, 0 }, { 0x00, 0x00, 0x20, 0x00 } },
	};
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		const struct sdk_fake_sent_packet *sent;
		u8 frame[60] = { 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xe0, 0x4c, 0x93, 0x00, 0x01,
				 0x88, 0xB5, LBD_MAGIC_BYTES };
		u8 tag[16] = { 0x10, 0x00 };

		kt_context("port %d", rows[r].port);
		/* The sender's number follows the 14 header bytes and the 4 magic bytes; all bytes after
		   it are zero up to the length of 60. */
		frame[18] = rows[r].port >> 8;
		frame[19] = rows[r].port;
		/* The low half of the mask lies in tag bytes 2 to 5 and the high half in bytes 6 to 9,
		   each with its high byte first. */
		memcpy(tag + 2, rows[r].mask_lo, 4);
		memcpy(tag + 6, rows[r].mask_hi, 4);
		tag[11] = 0xC0;
		priv->port[rows[r].port].link_up = 1;
		/* Called directly, past the periodic work. lbd_enabled is not set here and the frame still
		   goes out, so that flag is checked by the caller and not in this function. */
		rtl93xx_lbd_send_on_port(priv, rows[r].port);
		/* The record of sent frames grows through the loop, so the frame of row r sits at index r. */
		KT_ASSERT_EQ(sdk_fake_nic_sent_count(), r + 1);
		sent = sdk_fake_nic_sent_at(r);
		KT_EXPECT_EQ(sent->length, 60);
		KT_EXPECT_EQ(sent->frame_length, 60);
		KT_EXPECT_EQ(memcmp(sent->frame, frame, sizeof(frame)), 0);
		KT_EXPECT_EQ(memcmp(sent->tx_tag, tag, sizeof(tag)), 0);
		KT_EXPECT_EQ(sent->flags & NIC_PKT_FLAG_TX_TAG, NIC_PKT_FLAG_TX_TAG);
		/* 60 is the shortest Ethernet frame without its 4 checksum bytes, so the packet must not
		   claim to include them. */
		KT_EXPECT_EQ(sent->flags & NIC_PKT_FLAG_INCLUDES_FCS, 0);
	}
	/* No frame is freed at sending: all five stay live until the driver reports completion, which
	   then frees each once. */
	KT_EXPECT_EQ(sdk_fake_nic_live_packets(), ARRAY_SIZE(rows));
	sdk_fake_nic_complete_tx();
	KT_EXPECT_EQ(sdk_fake_nic_live_packets(), 0);
	KT_EXPECT_EQ(sdk_fake_count_of("drv_nic_pkt_free"), ARRAY_SIZE(rows));
	fixture_remove(pdev);
}

KT_CASE(raw_send_without_a_tag_leaves_the_tag_flag_clear)
{
	static const u8 frame[14] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x08, 0x00 };

	/* Only the module is loaded. Raw sending works without a probed device, which is why unload
	   needs a wait of its own for frames still out. */
	KT_ASSERT_EQ(fixture_module_load(), 0);
	KT_EXPECT_EQ(dsaport_raw_packet_send(0, NULL, frame, sizeof(frame)), 0);
	KT_ASSERT_EQ(sdk_fake_nic_sent_count(), 1);
	KT_EXPECT_EQ(sdk_fake_nic_sent_at(0)->flags & (NIC_PKT_FLAG_TX_TAG | NIC_PKT_FLAG_INCLUDES_FCS), 0);
	KT_EXPECT_EQ(memcmp(sdk_fake_nic_sent_at(0)->frame, frame, sizeof(frame)), 0);
	fixture_module_unload();
	KT_EXPECT_STREQ(kh_leaks(), "");
}

/* Leaves a frame uncompleted when the device goes: the sender runs once, its one packet is still
   live, and remove follows at once. The checks on the outcome are left to the calling case. */
static void probe_sent_then_remove_and_unload(void)
{
	struct platform_device *pdev = fixture_probe();

	enable_port(fixture_priv(pdev), 4, true);
	kh_jiffies_advance(msecs_to_jiffies(1000));
	KT_EXPECT_EQ(kh_run_due_work(), 1);
	KT_EXPECT_EQ(sdk_fake_nic_live_packets(), 1);
	kh_platform_device_del(pdev);
	fixture_module_unload();
}

/* The same with no device, so that module unload is the only step left that can wait for the
   frame. */
static void raw_send_then_unload(void)
{
	static const u8 frame[14] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x08, 0x00 };

	KT_ASSERT_EQ(fixture_module_load(), 0);
	KT_EXPECT_EQ(dsaport_raw_packet_send(0, NULL, frame, sizeof(frame)), 0);
	fixture_module_unload();
}

/*
 * The packet driver completes a frame when it has left, which may be after remove: the completion calls
 * the module's callback, so the module's text stays until every frame it handed over is completed.
 */
KT_CASE(a_frame_in_flight_is_completed_before_the_module_goes)
{
	static const struct {
		const char *what;
		void (*run)(void);
	} rows[] = {
		{ "a probe sent, then remove and unload", probe_sent_then_remove_and_unload },
		{ "a raw send without a device, then unload", raw_send_then_unload },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		kh_reset();
		kt_context("%s", rows[r].what);
		rows[r].run();
		KT_EXPECT_EQ(sdk_fake_nic_sent_count(), 1);
		/* Completed during the teardown, as nothing in the case asked for it; the single free
		   shows that completion and teardown do not both release the packet. */
		KT_EXPECT_EQ(sdk_fake_nic_live_packets(), 0);
		KT_EXPECT_EQ(sdk_fake_count_of("drv_nic_pkt_free"), 1);
		KT_EXPECT_EQ(kh_fault_count(), 0);
		KT_EXPECT_STREQ(kh_leaks(), "");
	}
}

/*
 * A packet driver that keeps its frames a while: each wait (remove's, and unload's with no device) says
 * how many frames are left, and waits on; no time-out frees the text a completion still calls.
 */
KT_CASE(each_step_of_a_wait_for_frames_in_flight_says_how_many_are_left)
{
	static const struct {
		const char *what;
		void (*run)(void);
	} rows[] = {
		{ "remove", probe_sent_then_remove_and_unload },
		{ "unload without a device", raw_send_then_unload },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		kh_reset();
		kt_context("%s", rows[r].what);
		/* The frame is held through three rounds of waiting, each of which logs one line. A wait
		   that gave up after a time-out would log fewer and leave the frame live. */
		sdk_fake_nic_hold_through(3);
		rows[r].run();
		KT_EXPECT_EQ(fixture_log_count("dsaport: still waiting for the packet driver to complete 1 frame(s)\n"),
			     3);
		KT_EXPECT_EQ(sdk_fake_nic_live_packets(), 0);
		KT_EXPECT_STREQ(kh_leaks(), "");
	}
}

/* Who frees the packet depends on how far it got. If allocation fails there is nothing to free; if
   transmission fails the driver still owns the packet and must free it once, because no completion
   will come for it. */
KT_CASE(send_failures_free_each_packet_once)
{
	static const struct {
		const char *call;
		const char *line;
		size_t frees;
	} rows[] = {
		{ "drv_nic_pkt_alloc", "(rtl93xx_lbd_send_on_port): Error send packet, error RT_ERR_INPUT, code 0xf001", 0 },
		{ "drv_nic_pkt_tx", "(rtl93xx_lbd_send_on_port): Error send packet, error RT_ERR_INPUT, code 0xf001", 1 },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct platform_device *pdev;
		struct rtl93xx_priv *priv;
		long at;

		kh_reset();
		kt_context("%s", rows[r].call);
		pdev = fixture_probe();
		priv = fixture_priv(pdev);
		enable_port(priv, 4, true);
		sdk_fake_script(rows[r].call, 1, 0xF001);
		kh_jiffies_advance(msecs_to_jiffies(1000));
		kh_run_due_work();
		at = kh_log_find(0, rows[r].line);
		KT_ASSERT_TRUE(at >= 0);
		KT_EXPECT_EQ(kh_log_at((size_t)at)->level, '3');
		KT_EXPECT_EQ(sdk_fake_count_of("drv_nic_pkt_free"), rows[r].frees);
		KT_EXPECT_EQ(sdk_fake_nic_live_packets(), 0);
		/* the next period tries again */
		kh_jiffies_advance(msecs_to_jiffies(1000));
		kh_run_due_work();
		/* Only the second attempt counts as sent. That it happens at all shows that the sender
		   queues itself again after a failed send. */
		KT_EXPECT_EQ(sdk_fake_nic_sent_count(), 1);
		fixture_remove(pdev);
	}
}

KT_CASE(sender_cadence_order_and_interval_change)
{
	struct platform_device *pdev;
	struct rtl93xx_priv *priv;

	/* The counter wraps to 0 after 301 jiffies. It is set before probe because probe queues the
	   first run relative to it. */
	kh_jiffies_set(ULONG_MAX - 300);
	pdev = fixture_probe();
	priv = fixture_priv(pdev);
	KT_EXPECT_EQ(priv->lbd_interval, 1000);
	/* Enabled in the order 5, 3 but sent as 3, 5: the sender goes by port number. Port 7 has no
	   link and port 9 is not enabled, so neither gets a frame. */
	enable_port(priv, 5, true);
	enable_port(priv, 3, true);
	enable_port(priv, 7, false);
	priv->port[9].link_up = 1;

	/* One jiffy short of the period, where nothing may run yet. */
	kh_jiffies_advance(msecs_to_jiffies(1000) - 1);
	KT_EXPECT_EQ(kh_run_due_work(), 0);
	kh_jiffies_advance(1);
	KT_EXPECT_EQ(kh_run_due_work(), 1);
	KT_ASSERT_EQ(sdk_fake_nic_sent_count(), 2);
	KT_EXPECT_EQ(sdk_fake_nic_sent_at(0)->frame[19], 3);
	KT_EXPECT_EQ(sdk_fake_nic_sent_at(1)->frame[19], 5);

	/* a new interval takes effect after the period already queued */
	priv->lbd_interval = 200;
	/* The run already queued keeps its 1000 ms: nothing at 200 ms, one run after the remaining
	   800, and the next one 200 ms later. */
	kh_jiffies_advance(msecs_to_jiffies(200));
	KT_EXPECT_EQ(kh_run_due_work(), 0);
	kh_jiffies_advance(msecs_to_jiffies(1000) - msecs_to_jiffies(200));
	KT_EXPECT_EQ(kh_run_due_work(), 1);
	kh_jiffies_advance(msecs_to_jiffies(200));
	KT_EXPECT_EQ(kh_run_due_work(), 1);
	/* Three runs with two ports each. */
	KT_EXPECT_EQ(sdk_fake_nic_sent_count(), 6);
	fixture_remove(pdev);
}

/* Loaded again (rmmod, insmod) while links are up: those ports are probed without waiting for a flap. */
KT_CASE(ports_already_up_at_load_are_probed)
{
	struct platform_device *pdev;
	struct rtl93xx_priv *priv;

	/* Set before probe, which reads the link state of the ports once; no link event follows in
	   this case. */
	sdk_fake_chip.port[3].link = PORT_LINKUP;
	sdk_fake_chip.port[9].link = PORT_LINKUP;
	pdev = fixture_probe();
	priv = fixture_priv(pdev);
	KT_EXPECT_EQ(priv->port[3].link_up, 1);
	KT_EXPECT_EQ(priv->port[9].link_up, 1);
	KT_EXPECT_EQ(priv->port[5].link_up, 0);
	priv->port[3].lbd_enabled = 1;
	priv->port[5].lbd_enabled = 1;
	kh_jiffies_advance(msecs_to_jiffies(1000));
	KT_EXPECT_EQ(kh_run_due_work(), 1);
	/* One frame only: port 9 has a link but detection is off, and port 5 is enabled but down. */
	KT_ASSERT_EQ(sdk_fake_nic_sent_count(), 1);
	KT_EXPECT_EQ(sdk_fake_nic_sent_at(0)->frame[19], 3);
	fixture_remove(pdev);
}

KT_CASE(loop_blocks_the_receiving_port_and_recovers_across_the_wrap)
{
	struct platform_device *pdev;
	struct rtl93xx_priv *priv;
	size_t blocked_calls;

	/* Recovery takes 5000 jiffies and the wrap comes after 2001, so the deadline of the very first
	   block already lies beyond it. */
	kh_jiffies_set(ULONG_MAX - 2000);
	pdev = fixture_probe();
	priv = fixture_priv(pdev);
	enable_port(priv, 3, true);
	enable_port(priv, 5, true);
	/* Forgets the chip calls of probe, so the counts of state writes below start at zero. */
	sdk_fake_clear_calls();

	probe_arrives(priv, 3, 5);
	/* The flag is set while the frame is received, but the chip still holds the old state until
	   the queued work has run. */
	KT_EXPECT_EQ(priv->port[3].blocked, 1);
	KT_EXPECT_EQ(kh_run_due_work(), 1);
	KT_EXPECT_EQ(sdk_fake_chip.stp_state[3], STP_STATE_BLOCKING);
	KT_EXPECT_EQ(sdk_fake_find("rtk_stp_mstpState_set", 0)->args[1], 0);
	KT_EXPECT_EQ(fixture_log_count("LBD: loop detected ingress 3 egress 5, blocking ingress"), 1);
	/* Only the port that received the probe is blocked; shutting one end is enough to cut the
	   loop. */
	KT_EXPECT_EQ(priv->port[5].blocked, 0);

	/* further probes push the recovery back without blocking again; the wrap passes meanwhile */
	kh_jiffies_advance(4000);
	/* The counter now stands at 1999, past the wrap. This probe moves the deadline to 1999 + 5000
	   = 6999, so the port is still blocked at 6998 and released one jiffy later. */
	probe_arrives(priv, 3, 5);
	blocked_calls = sdk_fake_count_of("rtk_stp_mstpState_set");
	KT_EXPECT_EQ(blocked_calls, 1);
	KT_EXPECT_EQ(fixture_log_count("LBD: loop detected ingress 3 egress 5, blocking ingress"), 1);
	kh_jiffies_advance(4999);
	/* The result is not checked, since the periodic sender falls due in this time as well. */
	kh_run_due_work();
	KT_EXPECT_EQ(priv->port[3].blocked, 1);
	KT_EXPECT_EQ(fixture_log_count("Loop recover, port 3 state forwarding\n"), 0);
	kh_jiffies_advance(1);
	kh_run_due_work();
	KT_EXPECT_EQ(priv->port[3].blocked, 0);
	KT_EXPECT_EQ(sdk_fake_chip.stp_state[3], STP_STATE_FORWARDING);
	KT_EXPECT_EQ(fixture_log_count("Loop recover, port 3 state forwarding\n"), 1);
	/* Detection stays on after recovery, so a loop that is still there would be found again. */
	KT_EXPECT_EQ(priv->port[3].lbd_enabled, 1);
	fixture_remove(pdev);
}

KT_CASE(recovery_work_rearms_while_probes_keep_arriving)
{
	struct platform_device *pdev;
	struct rtl93xx_priv *priv;

	/* the work runs before the wrap, the last probe's time plus the recovery time lies after it */
	kh_jiffies_set(ULONG_MAX - 6000);
	pdev = fixture_probe();
	priv = fixture_priv(pdev);
	enable_port(priv, 3, true);
	probe_arrives(priv, 3, 5);
	kh_jiffies_advance(5000);
	/* a probe noted without re-arming, as when the work already started */
	priv->port[3].last_loop_jiffies = jiffies - 10;
	kh_run_due_work();
	KT_EXPECT_EQ(priv->port[3].blocked, 1);
	kh_jiffies_advance(4989);
	kh_run_due_work();
	KT_EXPECT_EQ(priv->port[3].blocked, 1);
	kh_jiffies_advance(11);
	kh_run_due_work();
	KT_EXPECT_EQ(priv->port[3].blocked, 0);
	fixture_remove(pdev);
}

/* Each row breaks one condition for blocking. A probe back on its own port, a different magic and
   a port with detection off are ignored silently; port numbers that cannot belong to a configured
   port give one error line. In no row may the chip be called, a work be queued or a port be
   blocked. */
KT_CASE(probes_that_change_nothing)
{
	static const struct {
		const char *what;
		int ingress;
		int sender;
		u32 magic;
		bool ingress_enabled;
		const char *error_line;
	} rows[] = {
		{ "back on its own port", 3, 3, 0x4C424454, true, NULL },
		{ "another magic", 3, 5, 0x4C424455, true, NULL },
		{ "loop detection off", 3, 5, 0x4C424454, false, NULL },
		{ "sender beyond the unit", 3, 56, 0x4C424454, true,
		  "(rtl93xx_port_loop_detected): Unexpected port: ingress_port 3, egress_port 56" },
		{ "sender without a descriptor", 3, 40, 0x4C424454, true,
		  "(rtl93xx_port_loop_detected): Unexpected port: ingress_port 3, egress_port 40" },
		{ "ingress beyond the unit", 60, 5, 0x4C424454, true,
		  "(rtl93xx_port_loop_detected): Unexpected port: ingress_port 60, egress_port 5" },
		{ "sender far beyond", 3, 0xFFFF, 0x4C424454, true,
		  "(rtl93xx_port_loop_detected): Unexpected port: ingress_port 3, egress_port 65535" },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct platform_device *pdev;
		struct rtl93xx_priv *priv;
		u8 payload[46];
		size_t lines;

		kh_reset();
		kt_context("%s", rows[r].what);
		pdev = fixture_probe();
		priv = fixture_priv(pdev);
		/* Ingress 60 lies outside the port array, so the test must neither set nor, further down,
		   read a record for it. */
		if (rows[r].ingress_enabled && rows[r].ingress < RTL93XX_MAX_PORTS)
			enable_port(priv, rows[r].ingress, true);
		sdk_fake_clear_calls();
		lines = kh_log_count();
		payload_from(payload, rows[r].sender, rows[r].magic);
		KT_EXPECT_TRUE(kh_dsa_receive_loop_frame(rows[r].ingress, payload));
		KT_EXPECT_EQ(sdk_fake_call_count(), 0);
		/* Just the periodic sender. A block would add two more: the write to the chip and the
		   recovery. */
		KT_EXPECT_EQ(kh_pending_work(), 1);
		if (rows[r].ingress < RTL93XX_MAX_PORTS)
			KT_EXPECT_EQ(priv->port[rows[r].ingress].blocked, 0);
		if (rows[r].error_line) {
			/* Exactly one new line, which is why it can be read at the old count. */
			KT_ASSERT_EQ(kh_log_count(), lines + 1);
			KT_EXPECT_STREQ(kh_log_at(lines)->text, rows[r].error_line);
			KT_EXPECT_EQ(kh_log_at(lines)->level, '3');
		} else {
			KT_EXPECT_EQ(kh_log_count(), lines);
		}
		fixture_remove(pdev);
	}
}

KT_CASE(remove_cancels_the_sender_and_pending_recoveries)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);

	enable_port(priv, 3, true);
	enable_port(priv, 8, true);
	probe_arrives(priv, 3, 5);
	probe_arrives(priv, 8, 5);
	/* the sender, two blocks to write, two recoveries */
	KT_EXPECT_EQ(kh_pending_work(), 5);
	/* The two writes to the chip are due at once; the sender and both recoveries stay queued. */
	KT_EXPECT_EQ(kh_run_due_work(), 2);
	KT_EXPECT_EQ(count_lines_starting("LBD: loop detected"), 2);
	kh_jiffies_advance(msecs_to_jiffies(1000));
	kh_run_due_work();
	/* the probe still with the driver is completed before the module goes: fixture_remove checks */
	fixture_remove(pdev);
	/* Remove has to cancel both the sender, which queued itself again, and the recoveries, which
	   were not yet due. */
	KT_EXPECT_EQ(kh_pending_work(), 0);
}

KT_MAIN(KT(trap_rule_fields_and_action), KT(trap_rule_without_the_switch_mac_matches_a_zero_source),
	KT(trap_rule_failure_at_each_step), KT(probe_frame_and_transmit_tag_byte_for_byte),
	KT(raw_send_without_a_tag_leaves_the_tag_flag_clear),
	KT(a_frame_in_flight_is_completed_before_the_module_goes),
	KT(each_step_of_a_wait_for_frames_in_flight_says_how_many_are_left), KT(send_failures_free_each_packet_once),
	KT(sender_cadence_order_and_interval_change), KT(ports_already_up_at_load_are_probed),
	KT(loop_blocks_the_receiving_port_and_recovers_across_the_wrap),
	KT(recovery_work_rearms_while_probes_keep_arriving), KT(probes_that_change_nothing),
	KT(remove_cancels_the_sender_and_pending_recoveries))
