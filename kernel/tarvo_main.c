// SPDX-License-Identifier: GPL-2.0
/*
 * The WLAN test interface as a kernel driver would offer it: a
 * generic-netlink family with one operation per test command, answered by
 * the simulated radio (model/). The kernel resolves the family, checks
 * every request against the attribute policy and sends the
 * acknowledgements and error answers; this file only hands the radio the
 * checked attributes and puts its result into the answer.
 */
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/string.h>
#include <net/genetlink.h>

#include "tarvo_model.h"

static char *family = "tarvo_test";
module_param(family, charp, 0444);
MODULE_PARM_DESC(family, "generic-netlink family name (at most 15 characters)");

static const struct nla_policy tarvo_policy[ATTR_MAX + 1] = {
#define TARVO_POLICY_U32(number) [number] = { .type = NLA_U32 },
#define TARVO_POLICY_BYTES(number, shortest, longest) \
	[number] = NLA_POLICY_RANGE(NLA_BINARY, shortest, longest),
	TARVO_REQUEST_POLICY
#undef TARVO_POLICY_U32
#undef TARVO_POLICY_BYTES
};

/* The radio and the result of the command in hand, kept under one lock. */
static DEFINE_MUTEX(tarvo_lock);
static struct tarvo_model tarvo_radio;
static struct tarvo_model_attr tarvo_attrs[ATTR_MAX + 1];
static struct tarvo_model_result tarvo_result;

static struct genl_family tarvo_family;

static int tarvo_doit(struct sk_buff *skb, struct genl_info *info)
{
	struct tarvo_model_result *r = &tarvo_result;
	u8 cmd = info->genlhdr->cmd;
	struct sk_buff *answer;
	void *hdr;
	int type, err;

	mutex_lock(&tarvo_lock);
	for (type = 0; type <= ATTR_MAX; type++) {
		const struct nlattr *a = info->attrs[type];

		tarvo_attrs[type].present = a != NULL;
		tarvo_attrs[type].data = a ? nla_data(a) : NULL;
		tarvo_attrs[type].len = a ? nla_len(a) : 0;
	}
	tarvo_model_run(&tarvo_radio, cmd, tarvo_attrs, r);
	if (r->error) {
		err = r->error;
		goto out;
	}

	answer = genlmsg_new(nla_total_size(r->has_data ? r->len : sizeof(r->status)), GFP_KERNEL);
	if (!answer) {
		err = -ENOMEM;
		goto out;
	}
	hdr = genlmsg_put_reply(answer, info, &tarvo_family, 0, cmd);
	if (!hdr)
		goto too_big;
	if (r->has_data)
		err = nla_put(answer, ATTR_REPLY_DATA, r->len, r->data);
	else
		err = nla_put_s32(answer, ATTR_REPLY_STATUS, r->status);
	if (err)
		goto too_big;
	genlmsg_end(answer, hdr);
	mutex_unlock(&tarvo_lock);
	return genlmsg_reply(answer, info);

too_big:
	nlmsg_free(answer);
	err = -EMSGSIZE;
out:
	mutex_unlock(&tarvo_lock);
	return err;
}

/* One operation per test command of the table; driving the radio needs
 * CAP_NET_ADMIN. */
static const struct genl_ops tarvo_ops[] = {
#define TARVO_COMMAND(word, synopsis, help, number, builder, ...) \
	{ .cmd = (number), .flags = GENL_ADMIN_PERM, .doit = tarvo_doit },
#include "commands.def"
#undef TARVO_COMMAND
};

static struct genl_family tarvo_family __ro_after_init = {
	.version = 1,
	.hdrsize = 0,
	.maxattr = ATTR_MAX,
	.policy = tarvo_policy,
	.module = THIS_MODULE,
	.ops = tarvo_ops,
	.n_ops = ARRAY_SIZE(tarvo_ops),
	.resv_start_op = 0,
};

static int __init tarvo_init(void)
{
	size_t len = strlen(family);

	if (len == 0 || len >= GENL_NAMSIZ) {
		pr_err("tarvo_test: family name must have 1 to %d characters\n", GENL_NAMSIZ - 1);
		return -EINVAL;
	}
	memcpy(tarvo_family.name, family, len + 1);
	tarvo_model_init(&tarvo_radio);
	return genl_register_family(&tarvo_family);
}

static void __exit tarvo_exit(void)
{
	genl_unregister_family(&tarvo_family);
}

module_init(tarvo_init);
module_exit(tarvo_exit);

MODULE_DESCRIPTION("Simulated WLAN radio test interface over generic netlink");
MODULE_LICENSE("GPL");
