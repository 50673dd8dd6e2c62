#ifndef __RTK_PORT_H__
#define __RTK_PORT_H__

#include <linux/mutex.h>
#include <common/rt_type.h>

/* The SDK's lock around every port, PHY and time-unit call. */
extern struct mutex phy_mutex;

typedef enum rtk_port_linkStatus_e {
	PORT_LINKDOWN = 0,
	PORT_LINKUP,
	PORT_LINKSTATUS_END
} rtk_port_linkStatus_t;

typedef enum rtk_port_media_e {
	PORT_MEDIA_COPPER = 0,
	PORT_MEDIA_FIBER,
	PORT_MEDIA_END
} rtk_port_media_t;

typedef enum rtk_port_speed_e {
	PORT_SPEED_10M = 0,
	PORT_SPEED_100M,
	PORT_SPEED_1000M,
	PORT_SPEED_500M,
	PORT_SPEED_2G,
	PORT_SPEED_2_5G,
	PORT_SPEED_5G,
	PORT_SPEED_10G,
	PORT_SPEED_2_5G_LITE,
	PORT_SPEED_5G_LITE,
	PORT_SPEED_10G_LITE,
	PORT_SPEED_END
} rtk_port_speed_t;

typedef enum rtk_port_duplex_e {
	PORT_HALF_DUPLEX = 0,
	PORT_FULL_DUPLEX,
	PORT_DUPLEX_END
} rtk_port_duplex_t;

typedef int32 (*rtk_port_linkMon_callback_t)(int32 unit, rtk_port_t port,
					     rtk_port_linkStatus_t new_linkStatus, void *pArg);

int32 rtk_port_adminEnable_set(uint32 unit, rtk_port_t port, rtk_enable_t enable);
int32 rtk_port_linkMedia_get(uint32 unit, rtk_port_t port, rtk_port_linkStatus_t *pStatus,
			     rtk_port_media_t *pMedia);
int32 rtk_port_linkMon_register(rtk_port_linkMon_callback_t linkMon_callback, void *pArg);
/*
 * Forgets the callback's registration; once it returns, the link monitor never calls it again (a call in
 * progress has ended), so the callback's module may go. Not from the callback, nor holding a lock it takes.
 */
int32 rtk_port_linkMon_unregister(rtk_port_linkMon_callback_t linkMon_callback);
int32 rtk_port_phyAutoNegoEnable_get(uint32 unit, rtk_port_t port, rtk_enable_t *pEnable);
int32 rtk_port_phyForceModeAbility_set(uint32 unit, rtk_port_t port, rtk_port_speed_t speed,
				       rtk_port_duplex_t duplex, rtk_enable_t flowControl);
int32 rtk_port_speedDuplex_get(uint32 unit, rtk_port_t port, rtk_port_speed_t *pSpeed,
			       rtk_port_duplex_t *pDuplex);
int32 rtk_port_linkDownPowerSavingEnable_set(uint32 unit, rtk_port_t port, rtk_enable_t enable);

#endif
