#ifndef __RTK_ACL_H__
#define __RTK_ACL_H__

#include <common/rt_type.h>

typedef uint32 rtk_acl_phase_t;
typedef uint32 rtk_acl_id_t;
typedef uint32 rtk_acl_fieldType_t;

#define RTK_MAX_NUM_OF_TEMPLATE_PER_BLOCK	3

typedef struct rtk_acl_templateIdx_s {
	uint32 template_id[RTK_MAX_NUM_OF_TEMPLATE_PER_BLOCK];
} rtk_acl_templateIdx_t;

/* The action of a rule entry: its words are addressed by index. */
#define RTK_ACL_ACTION_WORDS	48

typedef struct rtk_acl_action_s {
	uint32 word[RTK_ACL_ACTION_WORDS];
} rtk_acl_action_t;

int32 rtk_acl_templateSelector_get(uint32 unit, uint32 block_idx, rtk_acl_templateIdx_t *pTemplate_idx);
int32 rtk_acl_templateSelector_set(uint32 unit, uint32 block_idx, rtk_acl_templateIdx_t template_idx);
/* Field data and mask: the field's value, most significant byte first, in the field's width. */
int32 rtk_acl_ruleEntryField_write(uint32 unit, rtk_acl_phase_t phase, rtk_acl_id_t entry_idx,
				   rtk_acl_fieldType_t type, uint8 *pData, uint8 *pMask);
int32 rtk_acl_ruleAction_get(uint32 unit, rtk_acl_phase_t phase, rtk_acl_id_t entry_idx,
			     rtk_acl_action_t *pAction);
int32 rtk_acl_ruleAction_set(uint32 unit, rtk_acl_phase_t phase, rtk_acl_id_t entry_idx,
			     rtk_acl_action_t *pAction);
int32 rtk_acl_ruleValidate_set(uint32 unit, rtk_acl_phase_t phase, rtk_acl_id_t entry_idx, uint32 valid);

#endif
