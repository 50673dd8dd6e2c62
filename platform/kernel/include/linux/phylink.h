#ifndef _LINUX_PHYLINK_H
#define _LINUX_PHYLINK_H

#include <linux/types.h>
#include <linux/bitmap.h>
#include <linux/ethtool.h>
#include <linux/phy.h>

enum {
	MLO_PAUSE_NONE,
	MLO_PAUSE_ASYM = BIT(0),
	MLO_PAUSE_SYM = BIT(1),
	MLO_PAUSE_RX = BIT(2),
	MLO_PAUSE_TX = BIT(3),
	MLO_PAUSE_AN = BIT(4),

	MLO_AN_PHY = 0,
	MLO_AN_FIXED,
	MLO_AN_INBAND
};

struct phylink_link_state {
	__ETHTOOL_DECLARE_LINK_MODE_MASK(advertising);
	__ETHTOOL_DECLARE_LINK_MODE_MASK(lp_advertising);
	phy_interface_t interface;
	int speed;
	int duplex;
	int pause;
	unsigned int link:1;
	unsigned int an_enabled:1;
	unsigned int an_complete:1;
};

#define phylink_set(mask, mode)	__set_bit(ETHTOOL_LINK_MODE_ ## mode ## _BIT, mask)
#define phylink_test(mask, mode)	test_bit(ETHTOOL_LINK_MODE_ ## mode ## _BIT, mask)

#endif
