/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The generic netlink family "DSAPORT" that controls loop detection: its commands and attributes, as a
 * user-space client speaks them. Every attribute travels as a 4-byte value.
 */
#ifndef _DSAPORT_GENL_H
#define _DSAPORT_GENL_H

#define DSAPORT_GENL_NAME	"DSAPORT"
#define DSAPORT_GENL_VERSION	1

enum dsaport_genl_cmd {
	DSAPORT_CMD_UNSPEC,
	DSAPORT_CMD_SET_LBD,		/* turn loop detection on or off for a set of ports */
	DSAPORT_CMD_GET_LBD,		/* which of a set of ports have it on */
	DSAPORT_CMD_SET_LBD_INTERVAL,	/* the sending period in milliseconds */
	DSAPORT_CMD_GET_LBD_INTERVAL,
};

enum dsaport_genl_attr {
	DSAPORT_ATTR_UNSPEC,
	DSAPORT_ATTR_PORTS_LO,		/* port mask, ports 0 to 31 */
	DSAPORT_ATTR_PORTS_HI,		/* port mask, ports 32 to 63 */
	DSAPORT_ATTR_UNUSED,
	DSAPORT_ATTR_ENABLE,		/* 0 off, anything else on */
	DSAPORT_ATTR_ENABLED_LO,	/* the requested ports 0 to 31 with loop detection on */
	DSAPORT_ATTR_ENABLED_HI,
	DSAPORT_ATTR_INTERVAL,		/* milliseconds */
	DSAPORT_ATTR_ERROR,		/* an SDK code, present when not 0 */
	DSAPORT_ATTR_STP_CONFLICT,	/* 1: a requested port has STP on */
	DSAPORT_ATTR_FAILED_LO,		/* the requested ports 0 to 31 that were refused */
	DSAPORT_ATTR_FAILED_HI,
	__DSAPORT_ATTR_MAX,
};
#define DSAPORT_ATTR_MAX (__DSAPORT_ATTR_MAX - 1)

#endif
