/* The switch operations table and the bridge offload operations. */
#include <stdio.h>
#include <string.h>

#include <linux/if_bridge.h>

#include "harness.h"
#include "dsaport_fixture.h"

/* Byte offsets let one loop read every member, although the members have different function
   pointer types. */
#define SLOT(member) offsetof(struct dsa_switch_ops, member)

/* The table in slot order: 'N' no function, 'F' a function. */
static const struct {
	size_t offset;
	const char *name;
	char kind;
} slots[] = {
	{ SLOT(probe), "probe", 'N' },
	{ SLOT(get_tag_protocol), "get_tag_protocol", 'F' },
	{ SLOT(setup), "setup", 'F' },
	{ SLOT(get_phy_flags), "get_phy_flags", 'F' },
	{ SLOT(phy_read), "phy_read", 'N' },
	{ SLOT(phy_write), "phy_write", 'N' },
	{ SLOT(adjust_link), "adjust_link", 'F' },
	{ SLOT(fixed_link_update), "fixed_link_update", 'F' },
	{ SLOT(phylink_validate), "phylink_validate", 'F' },
	{ SLOT(phylink_mac_link_state), "phylink_mac_link_state", 'F' },
	{ SLOT(phylink_mac_config), "phylink_mac_config", 'F' },
	{ SLOT(phylink_mac_an_restart), "phylink_mac_an_restart", 'N' },
	{ SLOT(phylink_mac_link_down), "phylink_mac_link_down", 'F' },
	{ SLOT(phylink_mac_link_up), "phylink_mac_link_up", 'F' },
	{ SLOT(phylink_fixed_state), "phylink_fixed_state", 'F' },
	{ SLOT(get_strings), "get_strings", 'F' },
	{ SLOT(get_ethtool_stats), "get_ethtool_stats", 'F' },
	{ SLOT(get_sset_count), "get_sset_count", 'F' },
	{ SLOT(get_ethtool_phy_stats), "get_ethtool_phy_stats", 'F' },
	{ SLOT(get_wol), "get_wol", 'N' },
	{ SLOT(set_wol), "set_wol", 'N' },
	{ SLOT(get_ts_info), "get_ts_info", 'F' },
	{ SLOT(suspend), "suspend", 'N' },
	{ SLOT(resume), "resume", 'N' },
	{ SLOT(port_enable), "port_enable", 'F' },
	{ SLOT(port_disable), "port_disable", 'F' },
	{ SLOT(set_mac_eee), "set_mac_eee", 'N' },
	{ SLOT(get_mac_eee), "get_mac_eee", 'N' },
	{ SLOT(get_eeprom_len), "get_eeprom_len", 'N' },
	{ SLOT(get_eeprom), "get_eeprom", 'N' },
	{ SLOT(set_eeprom), "set_eeprom", 'N' },
	{ SLOT(get_regs_len), "get_regs_len", 'N' },
	{ SLOT(get_regs), "get_regs", 'N' },
	{ SLOT(set_ageing_time), "set_ageing_time", 'F' },
	{ SLOT(port_bridge_join), "port_bridge_join", 'F' },
	{ SLOT(port_bridge_leave), "port_bridge_leave", 'F' },
	{ SLOT(port_stp_state_set), "port_stp_state_set", 'F' },
	{ SLOT(port_stp_enable), "port_stp_enable", 'F' },
	{ SLOT(port_fast_age), "port_fast_age", 'F' },
	{ SLOT(port_bridge_flags), "port_bridge_flags", 'F' },
	{ SLOT(port_vlan_filtering), "port_vlan_filtering", 'N' },
	{ SLOT(port_vlan_add), "port_vlan_add", 'F' },
	{ SLOT(port_vlan_del), "port_vlan_del", 'F' },
	{ SLOT(port_fdb_add), "port_fdb_add", 'F' },
	{ SLOT(port_fdb_del), "port_fdb_del", 'F' },
	{ SLOT(port_fdb_dump), "port_fdb_dump", 'F' },
	{ SLOT(port_mdb_prepare), "port_mdb_prepare", 'F' },
	{ SLOT(port_mdb_add), "port_mdb_add", 'F' },
	{ SLOT(port_mdb_del), "port_mdb_del", 'F' },
	{ SLOT(get_rxnfc), "get_rxnfc", 'N' },
	{ SLOT(set_rxnfc), "set_rxnfc", 'N' },
	{ SLOT(port_mirror_add), "port_mirror_add", 'F' },
	{ SLOT(port_mirror_del), "port_mirror_del", 'F' },
	{ SLOT(crosschip_bridge_join), "crosschip_bridge_join", 'N' },
	{ SLOT(crosschip_bridge_leave), "crosschip_bridge_leave", 'N' },
	{ SLOT(port_hwtstamp_get), "port_hwtstamp_get", 'F' },
	{ SLOT(port_hwtstamp_set), "port_hwtstamp_set", 'F' },
	{ SLOT(port_txtstamp), "port_txtstamp", 'F' },
	{ SLOT(port_rxtstamp), "port_rxtstamp", 'F' },
	{ SLOT(port_loop_detected), "port_loop_detected", 'F' },
};

/* The first two checks tie the list to the structure: 60 entries and room for exactly 60 pointers,
   so an operation added to the structure fails here until it is listed. The loop then requires
   entry i to sit at i pointer sizes, which catches a reordered member; with 8-byte pointers, setup
   at index 2 must be at offset 16. */
KT_CASE(the_operations_table_in_slot_order)
{
	const struct dsa_switch_ops *ops = &rtl93xx_switch_ops;
	size_t i;

	KT_EXPECT_EQ(ARRAY_SIZE(slots), 60);
	KT_EXPECT_EQ(sizeof(struct dsa_switch_ops), 60 * sizeof(void *));
	for (i = 0; i < ARRAY_SIZE(slots); i++) {
		void *fn;

		kt_context("slot %zu %s", i, slots[i].name);
		KT_EXPECT_EQ(slots[i].offset, i * sizeof(void *));
		/* Copying the bytes reads the pointer without calling it or casting between the members'
		   function types. */
		memcpy(&fn, (const char *)ops + slots[i].offset, sizeof(fn));
		if (slots[i].kind == 'N')
			KT_EXPECT_TRUE(fn == NULL);
		else if (slots[i].kind == 'F')
			KT_EXPECT_TRUE(fn != NULL);
	}
}

/* Callback for port_fdb_dump: `data` must point to an int, which goes up by one for each entry
   reported. The caller expects it to stay 0. */
static int count_entries(const unsigned char *addr, u16 vid, bool is_static, void *data)
{
	++*(int *)data;
	return 0;
}

/* These operations must answer without reaching the SDK or the log. Return values are checked one
   by one, while the absence of side effects is checked once at the end against the two counts
   taken at the start. */
KT_CASE(operations_accepted_without_chip_action)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	const struct dsa_switch_ops *ops = ds->ops;
	static const unsigned char mac[ETH_ALEN] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 };
	struct switchdev_obj_port_mdb mdb = { .addr = { 0x01, 0x00, 0x5e, 0x00, 0x00, 0x01 }, .vid = 1 };
	struct dsa_mall_mirror_tc_entry mirror = { 4, true };
	struct net_device *bridge = kh_netdev_add("br0", 0, IFF_EBRIDGE);
	struct phylink_link_state state;
	u8 strings[8];
	u64 stats[4];
	int entries = 0;
	/* Initialisers run in order, so both counts are taken after the probe and the bridge creation,
	   and whatever those two call or log is left out of the comparison. */
	size_t before = sdk_fake_call_count(), lines = kh_log_count();

	KT_EXPECT_EQ(ops->get_tag_protocol(ds, 0), 10);
	KT_EXPECT_EQ(ops->get_tag_protocol(ds, 28), 10);
	KT_EXPECT_EQ(ops->get_phy_flags(ds, 3), 1);
	KT_EXPECT_EQ(ops->get_sset_count(ds, 3, 0), 0);
	KT_EXPECT_EQ(ops->set_ageing_time(ds, 300000), 0);
	KT_EXPECT_EQ(ops->port_bridge_join(ds, 3, bridge), 0);
	KT_EXPECT_EQ(ops->port_bridge_flags(ds, 3, 0xff), 0);
	KT_EXPECT_EQ(ops->port_fdb_add(ds, 3, mac, 1), 0);
	KT_EXPECT_EQ(ops->port_fdb_del(ds, 3, mac, 1), 0);
	KT_EXPECT_EQ(ops->port_fdb_dump(ds, 3, count_entries, &entries), 0);
	KT_EXPECT_EQ(entries, 0);
	KT_EXPECT_EQ(ops->port_mdb_prepare(ds, 3, &mdb), 0);
	KT_EXPECT_EQ(ops->port_mirror_add(ds, 3, &mirror, true), 0);
	/* From here on no result is checked, and what the operations write to state, strings and stats
	   is not examined; the call and log counts below are the only test of them. */
	ops->port_mirror_del(ds, 3, &mirror);
	ops->port_bridge_leave(ds, 3, bridge);
	ops->adjust_link(ds, 3, NULL);
	ops->fixed_link_update(ds, 3, NULL);
	memset(&state, 0, sizeof(state));
	ops->phylink_mac_link_up(ds, 3, MLO_AN_PHY, PHY_INTERFACE_MODE_SGMII, NULL);
	ops->phylink_fixed_state(ds, 3, &state);
	ops->get_strings(ds, 3, 0, strings);
	ops->get_ethtool_stats(ds, 3, stats);
	ops->get_ethtool_phy_stats(ds, 3, stats);
	KT_EXPECT_EQ(sdk_fake_call_count(), before);
	KT_EXPECT_EQ(kh_log_count(), lines);
	kh_netdev_del(bridge);
	fixture_remove(pdev);
}

/* One VLAN request with its expected outcome. The first fields build the request, the failing_
   fields and code script an SDK failure, and the rest is what must be observed. */
struct vlan_row {
	const char *what;
	u16 flags;
	u16 begin;
	u16 end;
	/* NULL leaves the SDK without a scripted failure; failing_nth and code are then ignored. */
	const char *failing_call;
	/* Counts from 1. With rtk_vlan_create and 2, a range from 10 to 12 fails when VLAN 11 is
	   created. */
	unsigned int failing_nth;
	/* What the scripted SDK call returns, as opposed to result, which is what the operation itself
	   must return. */
	int32 code;
	int result;
	/* The complete list of SDK calls in order, with arguments in hexadecimal, so VLAN 10 appears
	   as a. An empty string means that no call may be made. */
	const char *trace;
	/* The text of the single log line expected, or NULL when nothing may be logged. */
	const char *message;
};

/* Adding and deleting share this signature, so one runner serves both tables. */
typedef int (*vlan_op)(struct dsa_switch *ds, int port, const struct switchdev_obj_port_vlan *vlan);

/* Each row on port 3 of a freshly probed switch: result, SDK calls, and the one line logged if any. */
static void run_vlan_rows(const struct vlan_row *rows, size_t count, vlan_op op)
{
	size_t r;

	for (r = 0; r < count; r++) {
		struct platform_device *pdev;
		struct switchdev_obj_port_vlan vlan;
		char trace[2048];
		size_t before, lines;

		/* Resetting and probing inside the loop gives each row its own device, so a row cannot
		   depend on the ones before it. */
		kh_reset();
		kt_context("%s", rows[r].what);
		pdev = fixture_probe();
		memset(&vlan, 0, sizeof(vlan));
		vlan.flags = rows[r].flags;
		vlan.vid_begin = rows[r].begin;
		vlan.vid_end = rows[r].end;
		/* The failure is scripted only after the probe, so the probe itself runs without it. */
		if (rows[r].failing_call)
			sdk_fake_script(rows[r].failing_call, rows[r].failing_nth, rows[r].code);
		/* Taken after the probe as well, so the trace and the log check cover only the operation
		   under test. */
		before = sdk_fake_call_count();
		lines = kh_log_count();
		KT_EXPECT_EQ(op(kh_dsa_registered(), 3, &vlan), rows[r].result);
		KT_EXPECT_STREQ(fixture_call_trace(before, trace, sizeof(trace)), rows[r].trace);
		fixture_expect_phy_mutex(before, false);
		/* The comparison adds 0 or 1: a row without a message demands an unchanged log, a row with
		   one demands exactly one more line. */
		KT_EXPECT_EQ(kh_log_count(), lines + (rows[r].message != NULL));
		/* If the expected line is missing, the count check has already failed, and this condition
		   avoids reading a log entry that does not exist. */
		if (rows[r].message && kh_log_count() > lines) {
			KT_EXPECT_STREQ(kh_log_at(lines)->text, rows[r].message);
			/* A failing row must log at '3', the kernel's error level; a row that succeeds with a
			   message must log at 'd'. */
			KT_EXPECT_EQ(kh_log_at(lines)->level, rows[r].result ? '3' : 'd');
		}
		fixture_remove(pdev);
	}
}

/* For each VID the expected order is create, add the port, then, with the PVID flag, set the PVID
   mode and the PVID. The untagged flag turns the last argument of the port add from 0 into 1. SDK
   codes 0x10004 from the creation and 0x10006 from the port add count as success; the other
   scripted codes end the operation with -EOPNOTSUPP. */
KT_CASE(vlan_add)
{
	/* A refusal stops the range but undoes nothing. In "creation refused", VLAN 10 is created and
	   gets port 3, the creation of 11 returns 1, and the trace ends there with no call removing
	   VLAN 10. A begin above the end makes no calls. The 65535 row must end after one pass, which
	   a 16-bit counter tested with <= would not do, since it wraps to 0. */
	static const struct vlan_row rows[] = {
		{ "tagged range, PVID untouched", 0, 10, 12, NULL, 0, 0, 0,
		  "rtk_vlan_create(0,a) rtk_vlan_port_add(0,a,3,0) rtk_vlan_create(0,b) rtk_vlan_port_add(0,b,3,0) "
		  "rtk_vlan_create(0,c) rtk_vlan_port_add(0,c,3,0)", NULL },
		{ "untagged PVID range, PVID ends at the last", BRIDGE_VLAN_INFO_PVID | BRIDGE_VLAN_INFO_UNTAGGED, 10, 11,
		  NULL, 0, 0, 0,
		  "rtk_vlan_create(0,a) rtk_vlan_port_add(0,a,3,1) rtk_vlan_portPvidMode_set(0,3,0,0) "
		  "rtk_vlan_portPvid_set(0,3,0,a) rtk_vlan_create(0,b) rtk_vlan_port_add(0,b,3,1) "
		  "rtk_vlan_portPvidMode_set(0,3,0,0) rtk_vlan_portPvid_set(0,3,0,b)", NULL },
		{ "existing VLAN", 0, 10, 10, "rtk_vlan_create", 1, 0x10004, 0,
		  "rtk_vlan_create(0,a) rtk_vlan_port_add(0,a,3,0)", NULL },
		{ "port already a member", 0, 10, 10, "rtk_vlan_port_add", 1, 0x10006, 0,
		  "rtk_vlan_create(0,a) rtk_vlan_port_add(0,a,3,0)", NULL },
		{ "creation refused", 0, 10, 12, "rtk_vlan_create", 2, 1, -EOPNOTSUPP,
		  "rtk_vlan_create(0,a) rtk_vlan_port_add(0,a,3,0) rtk_vlan_create(0,b)",
		  "failed to create VLAN table 11, err RT_ERR_FAILED, code 0x1\n" },
		{ "tagged port add refused", 0, 10, 12, "rtk_vlan_port_add", 1, 0x10005, -EOPNOTSUPP,
		  "rtk_vlan_create(0,a) rtk_vlan_port_add(0,a,3,0)", "p3: failed to add VLAN 10t\n" },
		{ "untagged port add refused", BRIDGE_VLAN_INFO_UNTAGGED, 10, 12, "rtk_vlan_port_add", 1, 1, -EOPNOTSUPP,
		  "rtk_vlan_create(0,a) rtk_vlan_port_add(0,a,3,1)", "p3: failed to add VLAN 10u\n" },
		{ "PVID mode refused", BRIDGE_VLAN_INFO_PVID, 10, 12, "rtk_vlan_portPvidMode_set", 1, 1, -EOPNOTSUPP,
		  "rtk_vlan_create(0,a) rtk_vlan_port_add(0,a,3,0) rtk_vlan_portPvidMode_set(0,3,0,0)",
		  "p3: failed to set PVID mode\n" },
		{ "PVID refused", BRIDGE_VLAN_INFO_PVID, 10, 12, "rtk_vlan_portPvid_set", 1, 1, -EOPNOTSUPP,
		  "rtk_vlan_create(0,a) rtk_vlan_port_add(0,a,3,0) rtk_vlan_portPvidMode_set(0,3,0,0) "
		  "rtk_vlan_portPvid_set(0,3,0,a)", "p3: failed to set PVID 12\n" },
		{ "empty range", 0, 12, 10, NULL, 0, 0, 0, "", NULL },
		{ "the last VID of all", 0, 65535, 65535, NULL, 0, 0, 0,
		  "rtk_vlan_create(0,ffff) rtk_vlan_port_add(0,ffff,3,0)", NULL },
	};
	run_vlan_rows(rows, ARRAY_SIZE(rows), rtl93xx_switch_ops.port_vlan_add);
}

KT_CASE(vlan_del)
{
	/* Code 0x10005 for VLAN 11 is skipped, and the loop goes on to VLAN 12 and returns 0. Code 1
	   ends it after VLAN 11 with -1. The summary line with port, flags and range appears only on
	   success, even for an empty range; the refused row allows just its error line. */
	static const struct vlan_row rows[] = {
		{ "member of none of them", 0, 10, 12, "rtk_vlan_port_del", 2, 0x10005, 0,
		  "rtk_vlan_port_del(0,a,3) rtk_vlan_port_del(0,b,3) rtk_vlan_port_del(0,c,3)",
		  "(rtl93xx_port_vlan_del): port 3, flags 0x0, begin 10 - end 12" },
		{ "refused in the middle", BRIDGE_VLAN_INFO_UNTAGGED, 10, 12, "rtk_vlan_port_del", 2, 1, -1,
		  "rtk_vlan_port_del(0,a,3) rtk_vlan_port_del(0,b,3)",
		  "p3: failed to delete VLAN 12, err RT_ERR_FAILED, code 0x1\n" },
		{ "empty range", 4, 12, 10, NULL, 0, 0, 0, "",
		  "(rtl93xx_port_vlan_del): port 3, flags 0x4, begin 12 - end 10" },
	};
	run_vlan_rows(rows, ARRAY_SIZE(rows), rtl93xx_switch_ops.port_vlan_del);
}

/* Clears the whole object first, so only the address and VID carry values. In the SDK traces this
   address reads 1005e000001, because the leading zero is not printed. */
static void mdb_object(struct switchdev_obj_port_mdb *mdb, u16 vid)
{
	static const unsigned char group[ETH_ALEN] = { 0x01, 0x00, 0x5e, 0x00, 0x00, 0x01 };

	memset(mdb, 0, sizeof(*mdb));
	memcpy(mdb->addr, group, ETH_ALEN);
	mdb->vid = vid;
}

/* Follows one group on VLAN 10 while ports join and leave. Each change looks the entry up first,
   then writes back the whole port mask, so a mistake in merging would drop the other members. */
KT_CASE(multicast_groups_keep_their_other_ports)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	struct switchdev_obj_port_mdb mdb;
	char trace[1024];
	size_t before;

	mdb_object(&mdb, 10);
	before = sdk_fake_call_count();
	/* The lookup finds no group, so port 3 creates one with mask 1 << 3 = 8. Port 5 finds it and
	   sets 8 | 0x20 = 0x28, shown as 28 in the trace. That 28 is a mask, not port 28, whose own
	   request makes no SDK call at all. */
	ds->ops->port_mdb_add(ds, 3, &mdb);
	ds->ops->port_mdb_add(ds, 5, &mdb);
	ds->ops->port_mdb_add(ds, 28, &mdb);
	KT_EXPECT_STREQ(fixture_call_trace(before, trace, sizeof(trace)),
			"rtk_l2_mcastAddr_get(0,a,1005e000001) rtk_l2_mcastAddr_add(0,a,1005e000001,8,0) "
			"rtk_l2_mcastAddr_get(0,a,1005e000001) rtk_l2_mcastAddr_set(0,a,1005e000001,28,0)");
	/* An assertion rather than an expectation, because the next line reads entry 0. */
	KT_ASSERT_EQ(sdk_fake_chip.mcast_count, 1);
	KT_EXPECT_EQ(sdk_fake_chip.mcast[0].portmask.bits[0], (1u << 3) | (1u << 5));

	before = sdk_fake_call_count();
	/* Port 28 was never put into the group, yet its removal succeeds and must leave the entry
	   alone. */
	KT_EXPECT_EQ(ds->ops->port_mdb_del(ds, 28, &mdb), 0);
	/* Removing port 3 turns mask 0x28 into 0x20, so the entry is rewritten and kept for port 5. */
	KT_EXPECT_EQ(ds->ops->port_mdb_del(ds, 3, &mdb), 0);
	KT_EXPECT_EQ(sdk_fake_chip.mcast_count, 1);
	KT_EXPECT_EQ(sdk_fake_chip.mcast[0].portmask.bits[0], 1u << 5);
	/* Port 5 is the last member. Its removal empties the mask, so the entry is deleted instead of
	   being stored with no ports. */
	KT_EXPECT_EQ(ds->ops->port_mdb_del(ds, 5, &mdb), 0);
	KT_EXPECT_EQ(sdk_fake_chip.mcast_count, 0);
	KT_EXPECT_STREQ(fixture_call_trace(before, trace, sizeof(trace)),
			"rtk_l2_mcastAddr_get(0,a,1005e000001) rtk_l2_mcastAddr_set(0,a,1005e000001,20,0) "
			"rtk_l2_mcastAddr_get(0,a,1005e000001) rtk_l2_mcastAddr_del(0,a,1005e000001)");
	/* The removal from port 3 logs its line once, while port 28 must not log one, in keeping with
	   its missing SDK calls. */
	KT_EXPECT_EQ(fixture_log_count("(rtl93xx_port_mdb_del): port 3, vid 10, MAC 01:00:5e:00:00:01"), 1);
	KT_EXPECT_EQ(fixture_log_count("(rtl93xx_port_mdb_del): port 28, vid 10, MAC 01:00:5e:00:00:01"), 0);
	fixture_expect_phy_mutex(before, false);
	fixture_remove(pdev);
}

/* The port mask is an array of 32-bit words. Port 40 belongs in word 1 at bit 40 - 32 = 8, and
   word 0 must stay empty; shifting by the plain port number would miss this. */
KT_CASE(multicast_ports_of_the_second_word)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	struct switchdev_obj_port_mdb mdb;

	mdb_object(&mdb, 1);
	ds->ops->port_mdb_add(ds, 40, &mdb);
	KT_ASSERT_EQ(sdk_fake_chip.mcast_count, 1);
	KT_EXPECT_EQ(sdk_fake_chip.mcast[0].portmask.bits[0], 0);
	KT_EXPECT_EQ(sdk_fake_chip.mcast[0].portmask.bits[1], 1u << 8);
	fixture_remove(pdev);
}

KT_CASE(multicast_failures)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	struct switchdev_obj_port_mdb mdb;

	mdb_object(&mdb, 10);
	/* No group exists yet. The SDK code 0x6000a goes into the log, while the caller gets -EINVAL
	   instead of that code. */
	KT_EXPECT_EQ(ds->ops->port_mdb_del(ds, 3, &mdb), -EINVAL);
	KT_EXPECT_EQ(fixture_log_count("(rtl93xx_port_mdb_del): error del mcast 01:00:5e:00:00:01 vid 10 from l2 "
				       "table, ret = 0x6000a"), 1);
	/* The result of the add is not looked at, so its failure is checked through the log line and
	   the still empty table. */
	sdk_fake_script("rtk_l2_mcastAddr_add", 1, 1);
	ds->ops->port_mdb_add(ds, 3, &mdb);
	KT_EXPECT_EQ(fixture_log_count("(rtl93xx_port_mdb_add): error add mcast to l2 table, ret = 0x1"), 1);
	KT_EXPECT_EQ(sdk_fake_chip.mcast_count, 0);
	fixture_remove(pdev);
}

KT_CASE(stp_states)
{
	/* Indexed by the Linux bridge state: disabled, listening, learning, forwarding, blocking.
	   Listening and blocking share SDK state 1, so state 4 must send 1, not 4. */
	static const int expected[] = { 0, 1, 2, 3, 1 };
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	size_t before = sdk_fake_call_count();
	char trace[128], want[128];
	u8 state;

	for (state = 0; state < ARRAY_SIZE(expected); state++) {
		kt_context("bridge state %u", state);
		before = sdk_fake_call_count();
		ds->ops->port_stp_state_set(ds, 4, state);
		snprintf(want, sizeof(want), "rtk_stp_mstpState_set(0,0,4,%d)", expected[state]);
		KT_EXPECT_STREQ(fixture_call_trace(before, trace, sizeof(trace)), want);
		fixture_expect_phy_mutex(before, false);
	}
	/* State 5 lies past the last bridge state and must be dropped without reaching the SDK. */
	before = sdk_fake_call_count();
	ds->ops->port_stp_state_set(ds, 4, 5);
	KT_EXPECT_EQ(sdk_fake_call_count(), before);
	/* The 1 counts from this point on: five earlier calls have already succeeded, and it is the
	   next one that fails. */
	sdk_fake_script("rtk_stp_mstpState_set", 1, 1);
	ds->ops->port_stp_state_set(ds, 4, 3);
	/* The search result is asserted first because a negative one, cast to size_t below, would
	   become a huge index. */
	KT_ASSERT_EQ(kh_log_find(0, "(rtl93xx_port_stp_state_set): Cant set stp state 3 for port 4, err code 0x1") >= 0, 1);
	KT_EXPECT_EQ(kh_log_at((size_t)kh_log_find(0, "(rtl93xx_port_stp_state_set): Cant set stp state 3 for "
					    "port 4, err code 0x1"))->level, '3');
	fixture_remove(pdev);
}

/* Enabling or disabling STP first brings the MSTP mode to 1 if it differs, then sets the port's
   management frame action: 2 for enable, 1 for disable. Loop detection on the port blocks both
   directions before any SDK call. A refused mode change does not stop the rest: the action is
   still set and stp_enabled still becomes 1, but the SDK code 0x1 is returned. */
KT_CASE(stp_enable)
{
	static const struct {
		const char *what;
		/* The mode the fake chip holds before the probe. With 1 the mode call must be left out. */
		u32 mstp_mode;
		bool lbd;
		bool enable;
		/* Scripted return of the mode call; 0 scripts no failure. */
		int32 mode_code;
		int result;
		const char *trace;
		u8 stp_enabled;
	} rows[] = {
		{ "enable, mode changed", 0, false, true, 0, 0,
		  "rtk_stp_mstpInstanceMode_set(0,1) rtk_trap_portMgmtFrameAction_set(0,6,8,2)", 1 },
		{ "disable, mode changed", 0, false, false, 0, 0,
		  "rtk_stp_mstpInstanceMode_set(0,1) rtk_trap_portMgmtFrameAction_set(0,6,8,1)", 0 },
		{ "enable, mode already right", 1, false, true, 0, 0, "rtk_trap_portMgmtFrameAction_set(0,6,8,2)", 1 },
		{ "mode change refused", 0, false, true, 0x1, 0x1,
		  "rtk_stp_mstpInstanceMode_set(0,1) rtk_trap_portMgmtFrameAction_set(0,6,8,2)", 1 },
		{ "loop detection on", 0, true, true, 0, -EINVAL, "", 0 },
		{ "loop detection on, disabling", 0, true, false, 0, -EINVAL, "", 1 },
	};
	size_t r;

	for (r = 0; r < ARRAY_SIZE(rows); r++) {
		struct platform_device *pdev;
		struct dsa_switch *ds;
		struct rtl93xx_priv *priv;
		char trace[512];
		size_t before;
		uint32 action_before;

		kh_reset();
		kt_context("%s", rows[r].what);
		/* Must come before the probe, since the driver's own mstp_mode is compared with this value
		   at the end. */
		sdk_fake_chip.mstp_mode = rows[r].mstp_mode;
		pdev = fixture_probe();
		ds = kh_dsa_registered();
		priv = fixture_priv(pdev);
		priv->port[6].lbd_enabled = rows[r].lbd;
		/* With loop detection on, the flag starts as the opposite of what is requested: 0 before
		   an enable, 1 before a disable. A refused request must leave it there, so a wrongly
		   applied one is noticed. The other rows start from 0. */
		priv->port[6].stp_enabled = rows[r].lbd && !rows[r].enable;
		if (rows[r].mode_code)
			sdk_fake_script("rtk_stp_mstpInstanceMode_set", 1, rows[r].mode_code);
		/* Remembers the action for frame type 8, the same index as the third argument in the
		   traces, to show that a refused request leaves the chip unchanged. */
		action_before = sdk_fake_chip.port[6].mgmt_action[8];
		before = sdk_fake_call_count();
		KT_EXPECT_EQ(ds->ops->port_stp_enable(ds, 6, rows[r].enable), rows[r].result);
		KT_EXPECT_STREQ(fixture_call_trace(before, trace, sizeof(trace)), rows[r].trace);
		KT_EXPECT_EQ(priv->port[6].stp_enabled, rows[r].stp_enabled);
		/* Compared with the mode from before the probe, even in rows where the trace shows a
		   change to 1. */
		KT_EXPECT_EQ(priv->mstp_mode, rows[r].mstp_mode);
		if (rows[r].lbd) {
			KT_EXPECT_EQ(sdk_fake_chip.port[6].mgmt_action[8], action_before);
			/* The same message is expected for a refused disable, although its text speaks only of
			   enabling. */
			KT_EXPECT_EQ(fixture_log_count("STP can't be enabled if lbd is already enabled"), 1);
		}
		if (rows[r].mode_code)
			KT_EXPECT_EQ(fixture_log_count("(rtl93xx_port_stp_enable): Error set stp mode to 1, error "
						       "RT_ERR_FAILED, code 0x1"), 1);
		fixture_remove(pdev);
	}
}

/* The state kept per port is an array indexed by port number, so port 56 must be rejected with
   -EINVAL before that state is used or the SDK is called. */
KT_CASE(stp_enable_beyond_the_port_state_is_refused)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	size_t before = sdk_fake_call_count();

	KT_EXPECT_EQ(ds->ops->port_stp_enable(ds, 56, true), -EINVAL);
	KT_EXPECT_EQ(sdk_fake_call_count(), before);
	fixture_remove(pdev);
}

/* A flush is expected to be a single SDK call that carries the port number, here the 7 in the
   trace. The operation's result is not checked, so a failure is looked for in the log. */
KT_CASE(fast_age_flushes_the_ports_unicast_entries)
{
	struct platform_device *pdev = fixture_probe();
	struct dsa_switch *ds = kh_dsa_registered();
	char trace[256];
	size_t before = sdk_fake_call_count();

	ds->ops->port_fast_age(ds, 7);
	KT_EXPECT_STREQ(fixture_call_trace(before, trace, sizeof(trace)),
			"rtk_l2_ucastAddr_flush(0,2,0,0,1,1,7,0,0,0)");
	fixture_expect_phy_mutex(before, false);
	/* Scripted after the first flush has succeeded, so only the second one fails. */
	sdk_fake_script("rtk_l2_ucastAddr_flush", 1, 1);
	ds->ops->port_fast_age(ds, 7);
	KT_EXPECT_EQ(fixture_log_count("(rtl93xx_port_fast_age): Error flush FDB on port 7, error RT_ERR_FAILED, "
				       "code 1"), 1);
	fixture_remove(pdev);
}

KT_MAIN(
	KT(the_operations_table_in_slot_order),
	KT(operations_accepted_without_chip_action),
	KT(vlan_add),
	KT(vlan_del),
	KT(multicast_groups_keep_their_other_ports),
	KT(multicast_ports_of_the_second_word),
	KT(multicast_failures),
	KT(stp_states),
	KT(stp_enable),
	KT(stp_enable_beyond_the_port_state_is_refused),
	KT(fast_age_flushes_the_ports_unicast_entries)
)
