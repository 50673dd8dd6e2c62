/*
 * Socket buffers from the kernel's tracked allocations, their queues, and the stack's receive entry:
 * netif_rx keeps what it was handed (port in the control block's last int, hardware timestamp) for the
 * tests and frees the frame, so a frame freed twice or never shows in the leak report.
 */
#include <stdlib.h>
#include <string.h>

#include <linux/slab.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/preempt.h>

#include "kh.h"
#include "kh_internal.h"

struct sk_buff *alloc_skb(unsigned int size, gfp_t priority)
{
	struct sk_buff *skb = kzalloc(sizeof(*skb), priority);

	if (!skb)
		return NULL;
	skb->head = kzalloc(size, priority);
	skb->shinfo = kzalloc(sizeof(*skb->shinfo), priority);
	if (!skb->head || !skb->shinfo) {
		kfree(skb->head);
		kfree(skb->shinfo);
		kfree(skb);
		return NULL;
	}
	skb->data = skb->head;
	skb->tail = skb->head;
	skb->end = skb->head + size;
	skb->mac_header = skb->head;
	return skb;
}

void kfree_skb(struct sk_buff *skb)
{
	if (!skb)
		return;
	kfree(skb->head);
	kfree(skb->shinfo);
	kfree(skb);
}

void *skb_put(struct sk_buff *skb, unsigned int len)
{
	unsigned char *start = skb->tail;

	if (len > (unsigned int)skb_tailroom(skb))
		abort();
	skb->tail += len;
	skb->len += len;
	return start;
}

void skb_queue_head_init(struct sk_buff_head *list)
{
	spin_lock_init(&list->lock);
	list->next = (struct sk_buff *)list;
	list->prev = (struct sk_buff *)list;
	list->qlen = 0;
}

/* The head's first link is what the lockless skb_queue_empty reads: its stores go through the model. */
static void queue_set_first(struct sk_buff_head *list, struct sk_buff *first)
{
	kh_smp_store(&list->next, (long)list->next);
	list->next = first;
}

/* A lockless read: the other processor may act right after it. */
int skb_queue_empty(const struct sk_buff_head *list)
{
	int empty = kh_smp_load(&list->next, (long)list->next) == (long)list;

	kh_preempt_point("skb_queue_empty");
	return empty;
}

void __skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk)
{
	struct sk_buff *last = list->prev;

	newsk->next = (struct sk_buff *)list;
	newsk->prev = last;
	if (last == (struct sk_buff *)list)
		queue_set_first(list, newsk);
	else
		last->next = newsk;
	list->prev = newsk;
	list->qlen++;
}

void skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk)
{
	unsigned long flags;

	spin_lock_irqsave(&list->lock, flags);
	__skb_queue_tail(list, newsk);
	spin_unlock_irqrestore(&list->lock, flags);
}

struct sk_buff *skb_dequeue(struct sk_buff_head *list)
{
	struct sk_buff *skb = NULL;
	unsigned long flags;

	spin_lock_irqsave(&list->lock, flags);
	if (list->next != (struct sk_buff *)list) {
		skb = list->next;
		queue_set_first(list, skb->next);
		skb->next->prev = (struct sk_buff *)list;
		skb->next = NULL;
		skb->prev = NULL;
		list->qlen--;
	}
	spin_unlock_irqrestore(&list->lock, flags);
	return skb;
}

void skb_queue_purge(struct sk_buff_head *list)
{
	struct sk_buff *skb;

	while ((skb = skb_dequeue(list)) != NULL)
		kfree_skb(skb);
}

#define MAX_DELIVERED 256

static struct kh_delivered_frame delivered[MAX_DELIVERED];
static size_t delivered_count;

static int deliver(struct sk_buff *skb)
{
	/* the stack would read the interface: freed with its port, it is a use after free */
	if (skb->dev && kh_netdev_freed(skb->dev))
		kh_fault("a frame handed up for %s, an interface already freed", skb->dev->name);
	if (delivered_count == MAX_DELIVERED)
		abort();
	delivered[delivered_count].skb_was = skb;
	delivered[delivered_count].hwtstamp = skb_hwtstamps(skb)->hwtstamp;
	memcpy(delivered[delivered_count].cb, skb->cb, sizeof(skb->cb));
	delivered_count++;
	kfree_skb(skb);
	return 0;
}

/* 4.19's netif_rx only raises the receive softirq: from process context it would stay pending. */
int netif_rx(struct sk_buff *skb)
{
	if (!in_interrupt())
		kh_fault("netif_rx from process context: the frame waits for the next softirq (netif_rx_ni)");
	return deliver(skb);
}

/* 4.19's runs the pending receive softirq itself, but not from softirq or interrupt context: harmless there. */
int netif_rx_ni(struct sk_buff *skb)
{
	int ret;

	kh_softirq_enter();
	ret = deliver(skb);
	kh_softirq_exit();
	return ret;
}

/*
 * Frames a switch driver kept for later (for a timestamp) since the last grace period: on another processor
 * the handler that kept one may not have returned yet. synchronize_net waits for every one of them.
 */
static unsigned int kept_since_grace;

void kh_rx_kept(void)
{
	kept_since_grace++;
}

void kh_rcu_grace(void)
{
	kept_since_grace = 0;
}

bool kh_rx_handlers_may_run(void)
{
	return kept_since_grace > 0;
}

void synchronize_net(void)
{
	kh_might_sleep("synchronize_net");
	kh_rcu_grace();
}

size_t kh_delivered_count(void)
{
	return delivered_count;
}

const struct kh_delivered_frame *kh_delivered_at(size_t i)
{
	return i < delivered_count ? &delivered[i] : NULL;
}

static void skbuff_reset(void)
{
	delivered_count = 0;
	kept_since_grace = 0;
}

KH_PART(skbuff, skbuff_reset, NULL)
