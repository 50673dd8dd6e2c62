/* The IP-address trap: one chip rule per address brought up on a switch port or a bridge over one. */
#include <stdio.h>
#include <string.h>

#include "harness.h"
#include "dsaport_fixture.h"

/* Feeds address events to the driver through kh_inetaddr_event and reads the result back from the
   fake chip's acl[1] table, the log and priv->acl_next_entry. The counter stands at 2 after probe,
   and each address accepted writes its rule at that index and then moves it on by one. Cases that
   check a whole rule call seed_actions before fixture_probe and expect_rule after the event,
   because the expected action words are partly the seeded ones. Cases that expect nothing to
   happen compare call and log counts taken after probe, so that probe's own work is not counted. */
static __be32 ipv4(u8 a, u8 b, u8 c, u8 d)
{
	const u8 bytes[4] = { a, b, c, d };
	__be32 addr;

	memcpy(&addr, bytes, sizeof(addr));
	return addr;
}

static void expect_rule(uint32 entry, long long address)
{
	const struct sdk_fake_acl_field *f;
	const struct sdk_fake_acl_entry *e = &sdk_fake_chip.acl[1][entry];
	static const uint8 all[4] = { 0xff, 0xff, 0xff, 0xff };
	static const uint8 template_mask[2] = { 0x00, 0x01 };
	static const uint8 zero[2];

	kt_context("entry %u", entry);
	f = sdk_fake_acl_field(1, entry, 0);
	/* Asserted, not just expected, because the lines below read through the pointer. */
	KT_ASSERT_TRUE(f != NULL);
	KT_EXPECT_EQ(memcmp(f->data, zero, 2), 0);
	KT_EXPECT_EQ(memcmp(f->mask, template_mask, 2), 0);
	f = sdk_fake_acl_field(1, entry, 65);
	KT_ASSERT_TRUE(f != NULL);
	/* The first byte is widened before the shift: 0xc0 << 24 does not fit a 32-bit int, and the
	   sum would not compare equal to the positive 0xc0a80101. */
	KT_EXPECT_EQ(((long long)f->data[0] << 24) | (f->data[1] << 16) | (f->data[2] << 8) | f->data[3], address);
	KT_EXPECT_EQ(memcmp(f->mask, all, 4), 0);
	KT_EXPECT_EQ(e->action.word[0], 1);
	KT_EXPECT_EQ(e->action.word[1], 4);
	/* The CPU port of the fixture's switch. */
	KT_EXPECT_EQ(e->action.word[2], 28);
	/* The seed was 0xc1, binary 1100 0001; the rule clears bit 6 and keeps the rest, which leaves
	   1000 0001, or 0x81. A driver that wrote the whole word would lose the other two bits. */
	KT_EXPECT_EQ(e->action.word[4], 0x81);
	KT_EXPECT_EQ(e->action.word[5], 0);
	/* Still the seeded value: the rule has no business with this word, so it must survive the read
	   and write back. */
	KT_EXPECT_EQ(e->action.word[6], 0x5a);
	KT_EXPECT_EQ(e->valid, 1);
	kt_context("%s", "");
}

/* What the chip holds in an action record before a rule is written: kept except the words set. */
static void seed_actions(void)
{
	int entry;

	/* Every entry is seeded, so a case may let its rule land at any index. */
	for (entry = 0; entry < SDK_FAKE_ACL_ENTRIES; entry++) {
		sdk_fake_chip.acl[1][entry].action.word[4] = 0xc1;
		sdk_fake_chip.acl[1][entry].action.word[6] = 0x5a;
	}
}

KT_CASE(an_address_on_a_switch_port_traps_it_at_the_next_entry)
{
	struct platform_device *pdev;
	struct rtl93xx_priv *priv;
	char trace[1024];
	size_t before;
	long at;

	seed_actions();
	pdev = fixture_probe();
	priv = fixture_priv(pdev);
	/* Taken after probe, which writes a rule of its own; the trace below then holds only the calls
	   of this one event. */
	before = sdk_fake_call_count();
	KT_EXPECT_EQ(kh_inetaddr_event(NETDEV_UP, kh_dsa_slave(3), ipv4(192, 168, 1, 1)), NOTIFY_DONE);
	/* The order matters as much as the arguments: both fields first, then the action read, changed
	   and written back, and validation last, so the entry does not become valid before its content
	   is complete. */
	KT_EXPECT_STREQ(fixture_call_trace(before, trace, sizeof(trace)),
			"rtk_acl_ruleEntryField_write(0,1,2,0,0,1) "
			"rtk_acl_ruleEntryField_write(0,1,2,41,c0a80101,ffffffff) "
			"rtk_acl_ruleAction_get(0,1,2) rtk_acl_ruleAction_set(0,1,2) rtk_acl_ruleValidate_set(0,1,2,1)");
	fixture_expect_phy_mutex(before, false);
	/* Entry 2 is the first one for addresses, as entry 1 holds the loop detection rule that probe
	   writes. */
	expect_rule(2, 0xc0a80101);
	KT_EXPECT_EQ(priv->acl_next_entry, 3);
	at = kh_log_find(0, "IP address added: 192.168.1.1 on lan3\n");
	/* A missing line gives a negative index, which the casts to size_t below would turn into a
	   huge one. */
	KT_ASSERT_TRUE(at >= 0);
	KT_EXPECT_EQ(kh_log_at((size_t)at)->level, '6');
	KT_EXPECT_STREQ(kh_log_at((size_t)at)->origin, "lan3");

	/* A second address on the same port gets a rule of its own at entry 3 and leaves entry 2 as it
	   was. */
	kh_inetaddr_event(NETDEV_UP, kh_dsa_slave(3), ipv4(10, 0, 0, 254));
	expect_rule(3, 0x0a0000fe);
	KT_EXPECT_EQ(priv->acl_next_entry, 4);
	fixture_remove(pdev);
}

KT_CASE(a_bridge_takes_its_first_switch_port)
{
	struct platform_device *pdev;
	struct net_device *bridge = kh_netdev_add("br0", 0, IFF_EBRIDGE);
	struct net_device *tap = kh_netdev_add("tap0", 0, 0);

	seed_actions();
	pdev = fixture_probe();
	/* The tap comes first in the list, so the search has to pass a lower device that is no switch
	   port before it reaches lan7. */
	kh_netdev_add_lower(bridge, tap);
	kh_netdev_add_lower(bridge, kh_dsa_slave(7));
	kh_netdev_add_lower(bridge, kh_dsa_slave(8));
	kh_inetaddr_event(NETDEV_UP, bridge, ipv4(192, 168, 0, 10));
	expect_rule(2, 0xc0a8000a);
	/* One line for two switch ports in the bridge, and it names the bridge that holds the address,
	   not the port found under it. */
	KT_EXPECT_EQ(fixture_log_count("IP address added: 192.168.0.10 on br0\n"), 1);
	/* The bridge goes before the tap, so it never lists a lower device that is already deleted. */
	kh_netdev_del(bridge);
	kh_netdev_del(tap);
	fixture_remove(pdev);
}

KT_CASE(other_interfaces_and_events_write_nothing)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	struct net_device *empty_bridge = kh_netdev_add("br1", 0, IFF_EBRIDGE);
	struct net_device *lo = kh_netdev_add("lo", IFF_LOOPBACK, 0);
	struct net_device *eth = kh_netdev_add("eth1", 0, 0);
	struct net_device *other_bridge = kh_netdev_add("br2", 0, IFF_EBRIDGE);
	size_t before = sdk_fake_call_count(), lines = kh_log_count();

	/* Gives br2 a lower device that is no switch port, while br1 has none at all: the search must
	   come back empty-handed both from an empty list and from one without a match. */
	kh_netdev_add_lower(other_bridge, eth);
	kh_inetaddr_event(NETDEV_UP, empty_bridge, ipv4(1, 2, 3, 4));
	kh_inetaddr_event(NETDEV_UP, lo, ipv4(127, 0, 0, 1));
	kh_inetaddr_event(NETDEV_UP, eth, ipv4(1, 2, 3, 5));
	kh_inetaddr_event(NETDEV_UP, other_bridge, ipv4(1, 2, 3, 6));
	/* Here the interface would qualify, so the event alone is the reason nothing is written. */
	kh_inetaddr_event(NETDEV_DOWN, kh_dsa_slave(3), ipv4(1, 2, 3, 7));
	KT_EXPECT_EQ(sdk_fake_call_count(), before);
	KT_EXPECT_EQ(kh_log_count(), lines);
	KT_EXPECT_EQ(priv->acl_next_entry, 2);
	kh_netdev_del(empty_bridge);
	kh_netdev_del(lo);
	kh_netdev_del(other_bridge);
	kh_netdev_del(eth);
	fixture_remove(pdev);
}

/* A port of another switch: refused, alone or as a bridge's first switch port, whatever follows it. */
KT_CASE(a_port_of_another_switch_is_refused)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);
	struct net_device *foreign_dev = kh_dsa_foreign_port_add("swp1");
	struct net_device *bridge = kh_netdev_add("br0", 0, IFF_EBRIDGE);
	struct net_device *tap = kh_netdev_add("tap0", 0, 0);
	size_t before = sdk_fake_call_count(), lines = kh_log_count();

	/* The order is the point: the tap is skipped, swp1 ends the search, and lan7 behind it is not
	   taken as a substitute even though it belongs to this switch. */
	kh_netdev_add_lower(bridge, tap);
	kh_netdev_add_lower(bridge, foreign_dev);
	kh_netdev_add_lower(bridge, kh_dsa_slave(7));
	kh_inetaddr_event(NETDEV_UP, foreign_dev, ipv4(1, 2, 3, 4));
	kh_inetaddr_event(NETDEV_UP, bridge, ipv4(1, 2, 3, 5));
	KT_EXPECT_EQ(sdk_fake_call_count(), before);
	KT_EXPECT_EQ(kh_log_count(), lines);
	KT_EXPECT_EQ(priv->acl_next_entry, 2);
	kh_netdev_del(bridge);
	kh_netdev_del(tap);
	kh_netdev_del(foreign_dev);
	fixture_remove(pdev);
}

KT_CASE(a_removed_address_keeps_its_rule)
{
	struct platform_device *pdev;
	struct rtl93xx_priv *priv;

	seed_actions();
	pdev = fixture_probe();
	priv = fixture_priv(pdev);
	kh_inetaddr_event(NETDEV_UP, kh_dsa_slave(3), ipv4(192, 168, 1, 1));
	kh_inetaddr_event(NETDEV_DOWN, kh_dsa_slave(3), ipv4(192, 168, 1, 1));
	/* NETDEV_DOWN neither invalidates the entry nor gives its index back. */
	KT_EXPECT_EQ(sdk_fake_chip.acl[1][2].valid, 1);
	/* The same address again is not recognised as a duplicate: it fills entry 3 beside the
	   identical entry 2, and the counter ends at 4. */
	kh_inetaddr_event(NETDEV_UP, kh_dsa_slave(3), ipv4(192, 168, 1, 1));
	expect_rule(2, 0xc0a80101);
	expect_rule(3, 0xc0a80101);
	KT_EXPECT_EQ(priv->acl_next_entry, 4);
	fixture_remove(pdev);
}

KT_CASE(a_failing_step_reports_and_the_next_address_reuses_the_entry)
{
	static const struct {
		const char *call;
		unsigned int nth;
		const char *message;
	} rows[] = {
		{ "rtk_acl_ruleEntryField_write", 1,
		  "!rtkErr: rtk_acl_ruleEntryField_write for template_id fail (unit=0)\n" },
		{ "rtk_acl_ruleEntryField_write", 2, "!rtkErr: rtk_acl_ruleEntryField_write for DMAC fail (unit=0)\n" },
		{ "rtk_acl_ruleAction_get", 1, "!rtkErr: rtk_acl_ruleAction_get fail (unit=0)\n" },
		{ "rtk_acl_ruleAction_set", 1, "!rtkErr: rtk_acl_ruleAction_set fail (unit=0)\n" },
		{ "rtk_acl_ruleValidate_set", 1, "!rtkErr: rtk_acl_ruleValidate_set fail (unit=0)\n" },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct platform_device *pdev;
		struct rtl93xx_priv *priv;
		const char *prefix = "*** [RT_ERR] drivers/net/switch/dsaport/dsaport_drv.c:";
		const char *function = ": In function 'trap2CPU_l3_packets_by_dst_ipv4'\n"
				       "             Error Code: 0xF001\n\n";
		const struct kh_log_line *l;
		long at;

		/* Rows must not see each other's log, counters or chip state, so seeding comes after the
		   reset. */
		kh_reset();
		kt_context("%s %u", rows[r].call, rows[r].nth);
		seed_actions();
		pdev = fixture_probe();
		priv = fixture_priv(pdev);
		/* Scripted after probe, so that the failure hits the event's calls and not the like-named
		   ones probe made for its own rule. */
		sdk_fake_script(rows[r].call, rows[r].nth, 0xF001);
		kh_inetaddr_event(NETDEV_UP, kh_dsa_slave(3), ipv4(192, 168, 1, 1));
		/* The counter moves only once every step has succeeded; that is what lets the next address
		   take the same entry. */
		KT_EXPECT_EQ(priv->acl_next_entry, 2);
		KT_EXPECT_EQ(sdk_fake_chip.acl[1][2].valid, 0);
		at = kh_log_find(0, rows[r].message);
		KT_ASSERT_TRUE(at >= 0);
		/* A failure leaves three lines in a row: the failing call, its place in the source with
		   the error code, and the driver's own message for the interface. */
		l = kh_log_at((size_t)at + 1);
		KT_ASSERT_TRUE(l != NULL);
		/* Compared only up to the colon before the source line number, so edits to the driver that
		   shift its lines do not break the case. */
		KT_EXPECT_EQ(strncmp(l->text, prefix, strlen(prefix)), 0);
		KT_EXPECT_TRUE(strstr(l->text, function) != NULL);
		l = kh_log_at((size_t)at + 2);
		KT_ASSERT_TRUE(l != NULL);
		KT_EXPECT_STREQ(l->text, "Failed add acl rule to trap ip addr\n");
		KT_EXPECT_EQ(l->level, '3');
		KT_EXPECT_STREQ(l->origin, "lan3");

		/* The scripted failure is used up, so this address succeeds. It ends in .2 to show that
		   whatever the failed attempt left in entry 2 has been overwritten. */
		kh_inetaddr_event(NETDEV_UP, kh_dsa_slave(3), ipv4(192, 168, 1, 2));
		expect_rule(2, 0xc0a80102);
		KT_EXPECT_EQ(priv->acl_next_entry, 3);
		fixture_remove(pdev);
	}
}

KT_CASE(an_entry_beyond_the_block_is_refused_by_the_chip)
{
	struct platform_device *pdev = fixture_probe();
	struct rtl93xx_priv *priv = fixture_priv(pdev);

	/* The first index past the table, whose entries run from 0 to SDK_FAKE_ACL_ENTRIES - 1. The
	   refusal is treated like any failed step: one error line, and the counter stays put. */
	priv->acl_next_entry = SDK_FAKE_ACL_ENTRIES;
	kh_inetaddr_event(NETDEV_UP, kh_dsa_slave(3), ipv4(192, 168, 1, 1));
	KT_EXPECT_EQ(priv->acl_next_entry, SDK_FAKE_ACL_ENTRIES);
	KT_EXPECT_EQ(fixture_log_count("Failed add acl rule to trap ip addr\n"), 1);
	fixture_remove(pdev);
}

KT_CASE(the_notifier_lives_from_probe_to_remove)
{
	struct platform_device *pdev;

	KT_EXPECT_EQ(kh_inetaddr_notifiers(), 0);
	pdev = fixture_probe();
	KT_EXPECT_EQ(kh_inetaddr_notifiers(), 1);
	kh_platform_device_del(pdev);
	/* Removing the device is enough to drop the notifier; it does not wait for the module to
	   unload. */
	KT_EXPECT_EQ(kh_inetaddr_notifiers(), 0);
	fixture_module_unload();
	KT_EXPECT_STREQ(kh_leaks(), "");
}

KT_MAIN(
	KT(an_address_on_a_switch_port_traps_it_at_the_next_entry),
	KT(a_bridge_takes_its_first_switch_port),
	KT(other_interfaces_and_events_write_nothing),
	KT(a_port_of_another_switch_is_refused),
	KT(a_removed_address_keeps_its_rule),
	KT(a_failing_step_reports_and_the_next_address_reuses_the_entry),
	KT(an_entry_beyond_the_block_is_refused_by_the_chip),
	KT(the_notifier_lives_from_probe_to_remove)
)
