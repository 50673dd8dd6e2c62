/* The 28-port device as the dsaport tests probe it, and checks shared by them. */
#ifndef DSAPORT_FIXTURE_H
#define DSAPORT_FIXTURE_H

#include <linux/errno.h>

#include "kh.h"
#include "sdk_fake.h"
#include "dsaport.h"

#define FIXTURE_CPU_PORT 28

/* lan0 to lan27 on ports 0 to 27, the CPU port on 28, as the device tree describes the switch */
extern const struct dsa_port_node fixture_ports[29];

/* The module's entry points, as the loader calls them. */
int fixture_module_load(void);
void fixture_module_unload(void);

/* Loads the module and adds the switch's platform device; the probe's result is in *probe_result. */
struct platform_device *fixture_add_device(int *probe_result);
/* As fixture_add_device, expecting the probe to succeed; the SDK calls and log of it are kept. */
struct platform_device *fixture_probe(void);
struct rtl93xx_priv *fixture_priv(struct platform_device *pdev);
/* Removes the device, unloads the module and expects nothing left behind. */
void fixture_remove(struct platform_device *pdev);

/* How many kernel log lines have exactly this text. */
size_t fixture_log_count(const char *text);
/* The SDK call names recorded from index `from` on, comma-separated, into buf. */
const char *fixture_call_names(size_t from, char *buf, size_t size);

/* The SDK calls from index `from` on as "name(arg,arg) name(arg)", into buf. */
const char *fixture_call_trace(size_t from, char *buf, size_t size);
/* Every SDK call from index `from` on was made holding phy_mutex (held 1) or without it (held 0). */
void fixture_expect_phy_mutex(size_t from, bool held);

/* A loop-detection frame's payload (from the byte after the EtherType) as port sender sent it. */
void fixture_loop_payload(u8 *payload, int sender);
/* A 60-byte layer-2 PTP event frame (Sync) with this sequence number, as the receive path hands it over. */
struct sk_buff *fixture_ptp_frame(u16 sequence);

#endif
