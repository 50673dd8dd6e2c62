#include <stdio.h>
#include <string.h>

#include <linux/init.h>
#include <linux/skbuff.h>
#include <linux/slab.h>

#include "harness.h"
#include "dsaport_fixture.h"

const struct dsa_port_node fixture_ports[29] = {
	{ 0, "lan0" }, { 1, "lan1" }, { 2, "lan2" }, { 3, "lan3" }, { 4, "lan4" }, { 5, "lan5" },
	{ 6, "lan6" }, { 7, "lan7" }, { 8, "lan8" }, { 9, "lan9" }, { 10, "lan10" }, { 11, "lan11" },
	{ 12, "lan12" }, { 13, "lan13" }, { 14, "lan14" }, { 15, "lan15" }, { 16, "lan16" },
	{ 17, "lan17" }, { 18, "lan18" }, { 19, "lan19" }, { 20, "lan20" }, { 21, "lan21" },
	{ 22, "lan22" }, { 23, "lan23" }, { 24, "lan24" }, { 25, "lan25" }, { 26, "lan26" },
	{ 27, "lan27" }, { 28, "cpu" },
};

int fixture_module_load(void)
{
	int err;

	kh_module_set_loaded(true);
	err = init_module();
	if (err)
		kh_module_set_loaded(false);
	return err;
}

void fixture_module_unload(void)
{
	cleanup_module();
	kh_module_set_loaded(false);
}

struct platform_device *fixture_add_device(int *probe_result)
{
	struct platform_device *pdev;

	KT_EXPECT_EQ(fixture_module_load(), 0);
	pdev = kh_platform_device_add("switch@1b000000", "realtek,dsaport", fixture_ports, 29);
	*probe_result = kh_platform_device_probe_result(pdev);
	return pdev;
}

struct platform_device *fixture_probe(void)
{
	int result;
	struct platform_device *pdev = fixture_add_device(&result);

	KT_EXPECT_EQ(result, 0);
	KT_EXPECT_TRUE(kh_platform_device_bound(pdev));
	return pdev;
}

struct rtl93xx_priv *fixture_priv(struct platform_device *pdev)
{
	return platform_get_drvdata(pdev);
}

void fixture_remove(struct platform_device *pdev)
{
	kh_platform_device_del(pdev);
	fixture_module_unload();
	KT_EXPECT_STREQ(kh_leaks(), "");
}

size_t fixture_log_count(const char *text)
{
	size_t i, n = 0;

	for (i = 0; i < kh_log_count(); i++)
		if (strcmp(kh_log_at(i)->text, text) == 0)
			n++;
	return n;
}

const char *fixture_call_names(size_t from, char *buf, size_t size)
{
	size_t i, used = 0;

	buf[0] = '\0';
	for (i = from; i < sdk_fake_call_count() && used + 1 < size; i++)
		used += (size_t)snprintf(buf + used, size - used, "%s%s", used ? "," : "",
					 sdk_fake_call_at(i)->name);
	return buf;
}

const char *fixture_call_trace(size_t from, char *buf, size_t size)
{
	size_t i, used = 0;

	buf[0] = '\0';
	for (i = from; i < sdk_fake_call_count() && used + 1 < size; i++) {
		const struct sdk_fake_call *c = sdk_fake_call_at(i);
		int a;

		used += (size_t)snprintf(buf + used, size - used, "%s%s(", used ? " " : "", c->name);
		for (a = 0; a < c->nargs && used + 1 < size; a++)
			used += (size_t)snprintf(buf + used, size - used, "%s%llx", a ? "," : "",
						 (unsigned long long)c->args[a]);
		if (used + 1 < size)
			used += (size_t)snprintf(buf + used, size - used, ")");
	}
	return buf;
}

void fixture_expect_phy_mutex(size_t from, bool held)
{
	size_t i;

	for (i = from; i < sdk_fake_call_count(); i++) {
		kt_context("%s", sdk_fake_call_at(i)->name);
		KT_EXPECT_EQ(sdk_fake_call_at(i)->phy_mutex_held, held);
	}
	kt_context("%s", "");
}

void fixture_loop_payload(u8 *payload, int sender)
{
	memset(payload, 0, 46);
	payload[0] = 0x4C;
	payload[1] = 0x42;
	payload[2] = 0x44;
	payload[3] = 0x54;
	payload[4] = (u8)(sender >> 8);
	payload[5] = (u8)sender;
}

struct sk_buff *fixture_ptp_frame(u16 sequence)
{
	struct sk_buff *skb = alloc_skb(60, GFP_ATOMIC);
	u8 *bytes = skb_put(skb, 60);

	memset(bytes, 0, 60);
	bytes[12] = 0x88;
	bytes[13] = 0xF7;
	bytes[14 + 30] = (u8)(sequence >> 8);
	bytes[14 + 31] = (u8)sequence;
	skb->mac_header = skb->head;
	skb->data = skb->head + 14;
	skb->len = 60 - 14;
	return skb;
}
