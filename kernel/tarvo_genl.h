/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The tarvo_test generic-netlink family: its commands, attributes and
 * status words. Generated from protocol/commands.def and answers.def by
 * cmake/commands.cmake; do not edit. Refresh with
 *   cmake -DCOMMANDS=protocol/commands.def -DHEADER=<this header> \
 *         -P cmake/commands.cmake
 */
#ifndef TARVO_GENL_H
#define TARVO_GENL_H

/* The number of test commands. */
#define TARVO_COMMAND_COUNT 38

/**
 * enum tarvo_command_number - the test commands
 * @TARVO_CMD_SPEED_DOWN: speed_down; no attributes; answers a status word
 * @TARVO_CMD_SPEED_UP: speed_up; no attributes; answers a status word
 * @TARVO_CMD_LNA_STATUS: lna_status; %ATTR_LNA_STATUS: the answer length;
 *	answers data (INT)
 * @TARVO_CMD_LNA_OFF: lna_off; no attributes; answers a status word
 * @TARVO_CMD_LNA_ON: lna_on; no attributes; answers a status word
 * @TARVO_CMD_GET_DEBUG: get_debug; %ATTR_GET_DEBUG_LEN: the answer length,
 *	%ATTR_GET_DEBUG: what to read; answers data (HEX)
 * @TARVO_CMD_GET_REG: get_reg; %ATTR_GET_REG_LEN: the answer length,
 *	%ATTR_GET_REG: what to read; answers data (REG)
 * @TARVO_CMD_GET_MAC: get_mac; %ATTR_GET_MAC: the answer length; answers data
 *	(MAC)
 * @TARVO_CMD_GET_TX_POWER: get_tx_power; %ATTR_GET_TX_POWER: the answer
 *	length; answers data (TX_POWER)
 * @TARVO_CMD_GET_RATE: get_rate; %ATTR_GET_RATE: the answer length; answers
 *	data (INT)
 * @TARVO_CMD_GET_RSSI: get_rssi; %ATTR_GET_RSSI: the answer length; answers
 *	data (INT)
 * @TARVO_CMD_GET_TX_MODE: get_tx_mode; %ATTR_GET_TX_MODE: the answer length;
 *	answers data (INT)
 * @TARVO_CMD_GET_RX_OK: get_rx_ok; %ATTR_GET_RX_OK: the answer length; answers
 *	data (RX_OK)
 * @TARVO_CMD_GET_BANDWIDTH: get_bandwidth; %ATTR_GET_BANDWIDTH: the answer
 *	length; answers data (INT)
 * @TARVO_CMD_GET_PAYLOAD: get_payload; %ATTR_GET_PAYLOAD: the answer length;
 *	answers data (INT)
 * @TARVO_CMD_GET_BAND: get_band; %ATTR_GET_BAND: the answer length; answers
 *	data (INT)
 * @TARVO_CMD_GET_CHANNEL: get_channel; %ATTR_GET_CHANNEL: the answer length;
 *	answers data (INT)
 * @TARVO_CMD_GET_PKT_LENGTH: get_pkt_length; %ATTR_GET_PKT_LENGTH: the answer
 *	length; answers data (INT)
 * @TARVO_CMD_GET_SBLOCK: get_sblock; %ATTR_SBLOCK: the payload; answers a
 *	status word
 * @TARVO_CMD_SET_SBLOCK: set_sblock; %ATTR_SBLOCK: the payload; answers a
 *	status word
 * @TARVO_CMD_SET_DEBUG: set_debug; %ATTR_SET_DEBUG: the payload; answers a
 *	status word
 * @TARVO_CMD_SET_REG: set_reg; %ATTR_SET_REG: the payload; answers a status
 *	word
 * @TARVO_CMD_SET_MAC: set_mac; %ATTR_SET_MAC: the payload; answers a status
 *	word
 * @TARVO_CMD_SET_TX_COUNT: set_tx_count; %ATTR_SET_TX_COUNT: the value;
 *	answers a status word
 * @TARVO_CMD_SET_TX_MODE: set_tx_mode; %ATTR_SET_TX_MODE: the value; answers a
 *	status word
 * @TARVO_CMD_SET_RX_COUNT: set_rx_count; %ATTR_SET_RX_COUNT: the value;
 *	answers a status word
 * @TARVO_CMD_SET_TX_POWER: set_tx_power; %ATTR_SET_TX_POWER: the value;
 *	answers a status word
 * @TARVO_CMD_SET_CHANNEL: set_channel; %ATTR_SET_CHANNEL: the value; answers a
 *	status word
 * @TARVO_CMD_SET_RATE: set_rate; %ATTR_SET_RATE: the value; answers a status
 *	word
 * @TARVO_CMD_SET_PKT_LENGTH: set_pkt_length; %ATTR_SET_PKT_LENGTH: the value;
 *	answers a status word
 * @TARVO_CMD_SET_BAND: set_band; %ATTR_SET_BAND: the value; answers a status
 *	word
 * @TARVO_CMD_SIN_WAVE: sin_wave; no attributes; answers a status word
 * @TARVO_CMD_RX_STOP: rx_stop; no attributes; answers a status word
 * @TARVO_CMD_RX_START: rx_start; no attributes; answers a status word
 * @TARVO_CMD_TX_STOP: tx_stop; no attributes; answers a status word
 * @TARVO_CMD_TX_START: tx_start; no attributes; answers a status word
 * @TARVO_CMD_STOP: stop; no attributes; answers a status word
 * @TARVO_CMD_START: start; no attributes; answers a status word
 *
 * Every command needs CAP_NET_ADMIN and is refused with -EINVAL when it
 * carries an attribute that is not its own or misses one of its own.
 */
enum tarvo_command_number {
	TARVO_CMD_SPEED_DOWN = 32,
	TARVO_CMD_SPEED_UP = 31,
	TARVO_CMD_LNA_STATUS = 30,
	TARVO_CMD_LNA_OFF = 29,
	TARVO_CMD_LNA_ON = 28,
	TARVO_CMD_GET_DEBUG = 24,
	TARVO_CMD_GET_REG = 21,
	TARVO_CMD_GET_MAC = 4,
	TARVO_CMD_GET_TX_POWER = 16,
	TARVO_CMD_GET_RATE = 10,
	TARVO_CMD_GET_RSSI = 7,
	TARVO_CMD_GET_TX_MODE = 40,
	TARVO_CMD_GET_RX_OK = 18,
	TARVO_CMD_GET_BANDWIDTH = 44,
	TARVO_CMD_GET_PAYLOAD = 37,
	TARVO_CMD_GET_BAND = 42,
	TARVO_CMD_GET_CHANNEL = 6,
	TARVO_CMD_GET_PKT_LENGTH = 50,
	TARVO_CMD_GET_SBLOCK = 26,
	TARVO_CMD_SET_SBLOCK = 25,
	TARVO_CMD_SET_DEBUG = 23,
	TARVO_CMD_SET_REG = 22,
	TARVO_CMD_SET_MAC = 3,
	TARVO_CMD_SET_TX_COUNT = 17,
	TARVO_CMD_SET_TX_MODE = 8,
	TARVO_CMD_SET_RX_COUNT = 20,
	TARVO_CMD_SET_TX_POWER = 15,
	TARVO_CMD_SET_CHANNEL = 5,
	TARVO_CMD_SET_RATE = 9,
	TARVO_CMD_SET_PKT_LENGTH = 49,
	TARVO_CMD_SET_BAND = 41,
	TARVO_CMD_SIN_WAVE = 27,
	TARVO_CMD_RX_STOP = 14,
	TARVO_CMD_RX_START = 13,
	TARVO_CMD_TX_STOP = 12,
	TARVO_CMD_TX_START = 11,
	TARVO_CMD_STOP = 2,
	TARVO_CMD_START = 1,
};

/**
 * enum tarvo_request_attr - the attributes of requests
 * @ATTR_SET_TX_MODE: u32; carried by set_tx_mode
 * @ATTR_SET_TX_COUNT: u32; carried by set_tx_count
 * @ATTR_GET_RSSI: u32; carried by get_rssi
 * @ATTR_GET_RX_OK: u32; carried by get_rx_ok
 * @ATTR_SET_RX_COUNT: u32; carried by set_rx_count
 * @ATTR_GET_TX_POWER: u32; carried by get_tx_power
 * @ATTR_SET_TX_POWER: u32; carried by set_tx_power
 * @ATTR_GET_CHANNEL: u32; carried by get_channel
 * @ATTR_SET_CHANNEL: u32; carried by set_channel
 * @ATTR_SET_RATE: u32; carried by set_rate
 * @ATTR_GET_RATE: u32; carried by get_rate
 * @ATTR_SET_MAC: binary, 6 bytes; carried by set_mac
 * @ATTR_GET_MAC: u32; carried by get_mac
 * @ATTR_SET_REG: binary, 9 bytes; carried by set_reg
 * @ATTR_GET_REG_LEN: u32; carried by get_reg
 * @ATTR_GET_REG: binary, 6 bytes; carried by get_reg
 * @ATTR_SET_DEBUG: binary, 6 to 38 bytes; carried by set_debug
 * @ATTR_GET_DEBUG_LEN: u32; carried by get_debug
 * @ATTR_GET_DEBUG: binary, 0 to 32 bytes; carried by get_debug
 * @ATTR_SBLOCK: binary, 8 bytes; carried by get_sblock, set_sblock
 * @ATTR_LNA_STATUS: u32; carried by lna_status
 * @ATTR_GET_PAYLOAD: u32; carried by get_payload
 * @ATTR_GET_TX_MODE: u32; carried by get_tx_mode
 * @ATTR_SET_BAND: u32; carried by set_band
 * @ATTR_GET_BAND: u32; carried by get_band
 * @ATTR_GET_BANDWIDTH: u32; carried by get_bandwidth
 * @ATTR_SET_PKT_LENGTH: u32; carried by set_pkt_length
 * @ATTR_GET_PKT_LENGTH: u32; carried by get_pkt_length
 *
 * Payload integers are in host byte order.
 */
enum tarvo_request_attr {
	ATTR_SET_TX_MODE = 11,
	ATTR_SET_TX_COUNT = 12,
	ATTR_GET_RSSI = 13,
	ATTR_GET_RX_OK = 14,
	ATTR_SET_RX_COUNT = 15,
	ATTR_GET_TX_POWER = 16,
	ATTR_SET_TX_POWER = 17,
	ATTR_GET_CHANNEL = 18,
	ATTR_SET_CHANNEL = 19,
	ATTR_SET_RATE = 20,
	ATTR_GET_RATE = 21,
	ATTR_SET_MAC = 22,
	ATTR_GET_MAC = 23,
	ATTR_SET_REG = 24,
	ATTR_GET_REG_LEN = 25,
	ATTR_GET_REG = 26,
	ATTR_SET_DEBUG = 27,
	ATTR_GET_DEBUG_LEN = 28,
	ATTR_GET_DEBUG = 29,
	ATTR_SBLOCK = 30,
	ATTR_LNA_STATUS = 34,
	ATTR_GET_PAYLOAD = 41,
	ATTR_GET_TX_MODE = 44,
	ATTR_SET_BAND = 45,
	ATTR_GET_BAND = 46,
	ATTR_GET_BANDWIDTH = 48,
	ATTR_SET_PKT_LENGTH = 53,
	ATTR_GET_PKT_LENGTH = 54,
};

/* The highest attribute number that a request carries. */
#define TARVO_REQUEST_ATTR_MAX 54

/**
 * enum tarvo_answer_attr - the attributes of answers
 * @ATTR_REPLY_STATUS: s32, the status word of a command that does something
 * @ATTR_REPLY_DATA: binary, the result of a query; its layout is the
 *	command's answer kind
 */
enum tarvo_answer_attr {
	ATTR_REPLY_STATUS = 2,
	ATTR_REPLY_DATA = 3,
};

/**
 * enum tarvo_answer_len - the payload length of each kind of answer
 * @TARVO_ANSWER_LEN_STATUS: 4 bytes, in %ATTR_REPLY_STATUS
 * @TARVO_ANSWER_LEN_INT: 4 bytes, in %ATTR_REPLY_DATA
 * @TARVO_ANSWER_LEN_TX_POWER: 4 bytes, in %ATTR_REPLY_DATA
 * @TARVO_ANSWER_LEN_HEX: 4 bytes, in %ATTR_REPLY_DATA
 * @TARVO_ANSWER_LEN_MAC: 6 bytes, in %ATTR_REPLY_DATA
 * @TARVO_ANSWER_LEN_RX_OK: 12 bytes, in %ATTR_REPLY_DATA
 * @TARVO_ANSWER_LEN_REG: 4 bytes for each register word asked for, in
 *	%ATTR_REPLY_DATA
 */
enum tarvo_answer_len {
	TARVO_ANSWER_LEN_STATUS = 4,
	TARVO_ANSWER_LEN_INT = 4,
	TARVO_ANSWER_LEN_TX_POWER = 4,
	TARVO_ANSWER_LEN_HEX = 4,
	TARVO_ANSWER_LEN_MAC = 6,
	TARVO_ANSWER_LEN_RX_OK = 12,
	TARVO_ANSWER_LEN_REG = 0,
};

/**
 * enum tarvo_status - the status words of %ATTR_REPLY_STATUS
 * @TARVO_STATUS_OK: done
 * @TARVO_STATUS_NOT_STARTED: transmit or receive before start
 * @TARVO_STATUS_INVALID: a value outside what the radio takes
 * @TARVO_STATUS_NO_ROOM: the register or debug table is full
 */
enum tarvo_status {
	TARVO_STATUS_OK = 0,
	TARVO_STATUS_NOT_STARTED = 1,
	TARVO_STATUS_INVALID = 2,
	TARVO_STATUS_NO_ROOM = 3,
};

#endif
