/* The SDK's basic types, as the dsaport module uses them. */
#ifndef __COMMON_RT_TYPE_H__
#define __COMMON_RT_TYPE_H__

#include <linux/types.h>

typedef u8 uint8;
typedef s8 int8;
typedef u16 uint16;
typedef s16 int16;
typedef u32 uint32;
typedef s32 int32;
typedef u64 uint64;
typedef s64 int64;

typedef uint32 rtk_port_t;
typedef uint32 rtk_vlan_t;

typedef enum rtk_enable_e {
	DISABLED = 0,
	ENABLED,
	RTK_ENABLE_END
} rtk_enable_t;

#define ETHER_ADDR_LEN	6

typedef struct rtk_mac_s {
	uint8 octet[ETHER_ADDR_LEN];
} rtk_mac_t;

/* Two 32-bit words: ports 0 to 31 in the first, 32 to 63 in the second, bit i = port i of the word. */
#define RTK_TOTAL_NUM_OF_WORD_FOR_1BIT_PORT_LIST	2

typedef struct rtk_portmask_s {
	uint32 bits[RTK_TOTAL_NUM_OF_WORD_FOR_1BIT_PORT_LIST];
} rtk_portmask_t;

#define RTK_MAX_NUM_OF_UNIT		2
#define RTK_MAX_NUM_OF_PORTS		64
#define RTK_MAX_PHY_PER_UNIT		16

#endif
