#ifndef __DRV_NIC_NIC_H__
#define __DRV_NIC_NIC_H__

#include <common/rt_type.h>

typedef enum drv_nic_rx_status_e {
	NIC_RX_STATUS_STOPPED = 0,
	NIC_RX_STATUS_RUNNING,
	NIC_RX_STATUS_END
} drv_nic_rx_status_t;

int32 drv_nic_rx_status_get(uint32 unit, drv_nic_rx_status_t *pStatus);
int32 drv_nic_rx_start(uint32 unit);

#endif
