#ifndef __DRV_NIC_NIC_H__
#define __DRV_NIC_NIC_H__

#include <common/rt_type.h>

typedef enum drv_nic_rx_status_e {
	NIC_RX_STATUS_STOPPED = 0,
	NIC_RX_STATUS_RUNNING,
	NIC_RX_STATUS_END
} drv_nic_rx_status_t;

/* Bits of a packet's flag byte. */
#define NIC_PKT_FLAG_INCLUDES_FCS	0x40	/* the frame data ends with its frame check sequence */
#define NIC_PKT_FLAG_TX_TAG		0x80	/* send with the CPU transmit tag in tx_tag */

#define NIC_TX_TAG_LEN			16

/* A packet of the packet driver: a buffer whose frame lies between data and tail. */
typedef struct drv_nic_pkt_s {
	uint8 *head;
	uint8 *data;
	uint8 *tail;
	uint8 *end;
	uint32 length;
	uint8 flags;
	uint8 tx_tag[NIC_TX_TAG_LEN];
} drv_nic_pkt_t;

/* Called once the driver is done with a sent packet; the packet is the callee's to free. */
typedef void (*drv_nic_tx_cb_f)(uint32 unit, drv_nic_pkt_t *pPacket, void *pCookie);

int32 drv_nic_rx_status_get(uint32 unit, drv_nic_rx_status_t *pStatus);
int32 drv_nic_rx_start(uint32 unit);
int32 drv_nic_pkt_alloc(uint32 unit, int32 size, uint32 flags, drv_nic_pkt_t **ppPacket);
int32 drv_nic_pkt_free(uint32 unit, drv_nic_pkt_t *pPacket);
/* On success the callback owns the packet; on failure the caller still does. */
int32 drv_nic_pkt_tx(uint32 unit, drv_nic_pkt_t *pPacket, drv_nic_tx_cb_f fTx_cb, void *pCookie);

#endif
