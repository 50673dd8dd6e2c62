#ifndef _LINUX_SKBUFF_H
#define _LINUX_SKBUFF_H

#include <linux/types.h>
#include <linux/spinlock.h>

#include <linux/ktime.h>

/* Shared between a frame and its clones. */
enum {
	SKBTX_HW_TSTAMP = 1 << 0,
	SKBTX_SW_TSTAMP = 1 << 1,
	SKBTX_IN_PROGRESS = 1 << 2,
};

struct skb_shared_hwtstamps {
	ktime_t hwtstamp;
};

struct net_device;

struct skb_shared_info {
	u8 tx_flags;
	struct skb_shared_hwtstamps hwtstamps;
};

/* A socket buffer: its data lies between data and tail inside the buffer from head to end. */
struct sk_buff {
	struct sk_buff *next;
	struct sk_buff *prev;
	/* the interface the frame arrived on */
	struct net_device *dev;
	unsigned int len;
	unsigned char *head;
	unsigned char *data;
	unsigned char *tail;
	unsigned char *end;
	unsigned char *mac_header;
	struct skb_shared_info *shinfo;
	char cb[48];
};

struct sk_buff_head {
	struct sk_buff *next;
	struct sk_buff *prev;
	u32 qlen;
	spinlock_t lock;
};

/* Host: socket buffers come from the kernel's tracked allocations. */
struct sk_buff *alloc_skb(unsigned int size, gfp_t priority);
void kfree_skb(struct sk_buff *skb);
void *skb_put(struct sk_buff *skb, unsigned int len);

void skb_queue_head_init(struct sk_buff_head *list);
/* with the queue's lock held */
void __skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk);
void skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk);
struct sk_buff *skb_dequeue(struct sk_buff_head *list);
void skb_queue_purge(struct sk_buff_head *list);
/* Host: a function, as the lockless read the memory model sees (host/smp.c). */
int skb_queue_empty(const struct sk_buff_head *list);

static inline u32 skb_queue_len(const struct sk_buff_head *list)
{
	return list->qlen;
}

static inline struct skb_shared_info *skb_shinfo(const struct sk_buff *skb)
{
	return skb->shinfo;
}

static inline struct skb_shared_hwtstamps *skb_hwtstamps(struct sk_buff *skb)
{
	return &skb_shinfo(skb)->hwtstamps;
}

static inline unsigned char *skb_mac_header(const struct sk_buff *skb)
{
	return skb->mac_header;
}

static inline unsigned char *skb_tail_pointer(const struct sk_buff *skb)
{
	return skb->tail;
}

static inline int skb_tailroom(const struct sk_buff *skb)
{
	return (int)(skb->end - skb->tail);
}


#endif
