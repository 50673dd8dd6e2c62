/* The host kernel's printk: levels, origins and the kernel's own conversions. */
#include <string.h>

#include <linux/printk.h>
#include <linux/device.h>
#include <linux/netdevice.h>

#include "harness.h"
#include "kh.h"

/* Both cases print through the kernel's logging calls and then read the captured records by index,
   so the calls and the expectations must stay in the same order. */
KT_CASE(levels_and_origins)
{
	struct device dev = { .init_name = "switch0" };
	struct net_device *nd = kh_netdev_add("lan3", 0, 0);

	printk("plain %d", 1);
	pr_err("error %s\n", "text");
	pr_cont("more");
	dev_warn(&dev, "warn %u", 7u);
	netdev_info(nd, "up");
	/* pr_cont counts as a record of its own, with level 'c', and is not joined to the line before
	   it. */
	KT_ASSERT_EQ(kh_log_count(), 5);
	KT_EXPECT_EQ(kh_log_at(0)->level, 'd');
	KT_EXPECT_STREQ(kh_log_at(0)->text, "plain 1");
	KT_EXPECT_EQ(kh_log_at(1)->level, '3');
	KT_EXPECT_STREQ(kh_log_at(1)->text, "error text\n");
	KT_EXPECT_EQ(kh_log_at(2)->level, 'c');
	KT_EXPECT_EQ(kh_log_at(3)->level, '4');
	KT_EXPECT_STREQ(kh_log_at(3)->origin, "switch0");
	KT_EXPECT_STREQ(kh_log_at(4)->origin, "lan3");
	kh_netdev_del(nd);
}

KT_CASE(kernel_conversions)
{
	static const u8 mac[6] = { 0x01, 0x00, 0x5e, 0xaa, 0x0b, 0xff };
	static const u8 ip[4] = { 192, 168, 1, 1 };

	/* %5s pads "ab" on the left to five characters, %-3d pads 7 on the right to three, and the
	   %llu value is 2^64 - 1. */
	printk("%pM vid %d %pI4 0x%X %5s|%-3d|%llu %%", mac, 10, ip, 0xabcU, "ab", 7, 18446744073709551615ULL);
	KT_EXPECT_STREQ(kh_log_at(0)->text, "01:00:5e:aa:0b:ff vid 10 192.168.1.1 0xABC    ab|7  |18446744073709551615 %");
}

KT_MAIN(
	KT(levels_and_origins),
	KT(kernel_conversions)
)
