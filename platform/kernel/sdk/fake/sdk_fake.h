/*
 * Test control of the fake switch SDK: the fixtures it describes the chip with, every call the module
 * made (arguments, and whether phy_mutex was held), results scripted per call, and the chip state that
 * calls read back.
 */
#ifndef SDK_FAKE_H
#define SDK_FAKE_H

#include <common/rt_type.h>
#include <common/rt_error.h>
#include <hwp/hw_profile.h>
#include <rtk/acl.h>
#include <rtk/l2.h>
#include <rtk/port.h>

#define SDK_FAKE_MAX_ARGS 10

struct sdk_fake_call {
	const char *name;
	int nargs;
	long long args[SDK_FAKE_MAX_ARGS];
	bool phy_mutex_held;
};

/* Back to the 28-port device (ports 0 to 27, CPU port 28), every script and every record cleared. */
void sdk_fake_reset(void);

size_t sdk_fake_call_count(void);
const struct sdk_fake_call *sdk_fake_call_at(size_t i);
/* the nth (0 = first) recorded call of name, or NULL */
const struct sdk_fake_call *sdk_fake_find(const char *name, size_t nth);
size_t sdk_fake_count_of(const char *name);
void sdk_fake_clear_calls(void);

/*
 * The nth call of name from now (1 = the next) answers code instead of doing its work; nth 0: every call
 * from now. Several scripts for one name stack.
 */
void sdk_fake_script(const char *name, unsigned int nth, int32 code);

/* Records a call and answers its scripted result (0 when none): for the fakes of each SDK module. */
int32 sdk_fake_record(const char *name, int nargs, ...);

/* Fixtures: the 28-port device. Tests change them after sdk_fake_reset. */
extern hwp_hwProfile_t sdk_fake_hw_profile;
extern rt_hwDescp_t sdk_fake_hw_descp;
extern rt_portDescp_t sdk_fake_port_descp[RTK_MAX_NUM_OF_PORTS];

/* Chip state read back by the get calls. */
struct sdk_fake_port {
	rtk_enable_t admin;
	rtk_port_linkStatus_t link;
	rtk_port_media_t media;
	rtk_port_speed_t speed;
	rtk_port_duplex_t duplex;
	rtk_enable_t autoneg;
	uint32 mgmt_action[16];
};

#define SDK_FAKE_ACL_ENTRIES	128
#define SDK_FAKE_ACL_FIELDS	8
#define SDK_FAKE_MCAST_GROUPS	32
#define SDK_FAKE_LINK_MONITORS	8

struct sdk_fake_acl_field {
	uint32 type;
	uint32 width;
	uint8 data[16];
	uint8 mask[16];
};

struct sdk_fake_acl_entry {
	struct sdk_fake_acl_field fields[SDK_FAKE_ACL_FIELDS];
	int field_count;
	rtk_acl_action_t action;
	uint32 valid;
};

/* Where the link monitor calls its callbacks from: its own thread, or a softirq. */
enum sdk_fake_link_context {
	SDK_FAKE_LINK_FROM_THREAD,
	SDK_FAKE_LINK_FROM_SOFTIRQ
};

struct sdk_fake_chip {
	rtk_mac_t mgmt_mac;
	uint32 mstp_mode;
	uint32 rx_running;
	uint32 lookup_enabled;
	uint32 phase;
	rtk_acl_templateIdx_t template_selector;
	struct sdk_fake_acl_entry acl[2][SDK_FAKE_ACL_ENTRIES];
	rtk_l2_mcastAddr_t mcast[SDK_FAKE_MCAST_GROUPS];
	int mcast_count;
	struct sdk_fake_port port[RTK_MAX_NUM_OF_PORTS];
	uint32 stp_state[RTK_MAX_NUM_OF_PORTS];
	/* the latest registration of the link monitor */
	rtk_port_linkMon_callback_t link_callback;
	void *link_callback_arg;
	struct {
		rtk_port_linkMon_callback_t callback;
		void *arg;
	} link_monitor[SDK_FAKE_LINK_MONITORS];
	size_t link_monitor_count;
	enum sdk_fake_link_context link_context;
};
extern struct sdk_fake_chip sdk_fake_chip;

/*
 * The link monitor sees a port's link change: the chip's port state follows, and every registered callback
 * is called in the chip's link_context (the last one's answer is returned). A registration left by an
 * unloaded module is a fault.
 */
int32 sdk_fake_link_event(rtk_port_t port, rtk_port_linkStatus_t status);

/* The field of an ACL entry as written, or NULL. */
const struct sdk_fake_acl_field *sdk_fake_acl_field(uint32 phase, uint32 entry, uint32 type);

/* The PTP PHYs' time unit: the reference time each port reads, and the receive timestamps held. */
#include <rtk/time.h>

struct sdk_fake_rx_timestamp {
	uint32 port;
	uint32 msg_type;
	uint32 sequence;
	rtk_time_timeStamp_t time;
};

struct sdk_fake_time {
	rtk_time_timeStamp_t ref_time[RTK_MAX_NUM_OF_PORTS];
	struct sdk_fake_rx_timestamp rx[8];
	size_t rx_count;
};
extern struct sdk_fake_time sdk_fake_time;

/* The packet driver: every frame sent, as the packet held it when it was handed over. */
struct sdk_fake_sent_packet {
	uint32 length;
	size_t frame_length;
	uint8 frame[128];
	uint8 flags;
	uint8 tx_tag[16];
};
size_t sdk_fake_nic_sent_count(void);
const struct sdk_fake_sent_packet *sdk_fake_nic_sent_at(size_t i);
size_t sdk_fake_nic_live_packets(void);
/* The driver is done with every packet sent so far: their transmit callbacks run (an unloaded one is a fault). */
void sdk_fake_nic_complete_tx(void);
/* The frames held stay held through the next `sleeps` sleeps of a waiter (a queue stuck for a while). */
void sdk_fake_nic_hold_through(unsigned int sleeps);

/* rt_log answers this (0: the line is written to the kernel log with origin "rt_log"). */
extern int32 sdk_fake_rt_log_result;

#endif
