/** @file subjects.h
 * @brief The subject contract of the kit on the network: names, headers, version.
 *
 * One node per machine with cards serves, under its name NODE (letters, digits, '-' and '_'):
 *
 *   qel.v1.discover          request, every node answers with its info
 *   qel.v1.NODE.info         request/reply: the node, the kit's version, every card
 *   qel.v1.NODE.CARD.ctl     request/reply JSON: control of card CARD (a number)
 *   qel.v1.NODE.CARD.ai      in the node's stream: per acquisition its metadata (JSON, kind
 *                            "meta"), one message per block (kind "block"), and its end
 *
 * The stream of a node is named QEL_NODE and holds the .ai subjects of all its cards. A block's payload is its codes as little-endian int16, frames x
 * channels, channel-interleaved; its headers below say where it lies. docs/network.md is the
 * reader's version of this file. */
#ifndef QEL_NET_SUBJECTS_H
#define QEL_NET_SUBJECTS_H

/** @name Version of the contract: a major apart is refused, a minor apart works together
 * @{ */
#define QEL_NET_VERSION_MAJOR 1
#define QEL_NET_VERSION_MINOR 0
/** "MAJOR.MINOR" as it travels in QEL_NET_H_VERSION and in every JSON reply */
#define QEL_NET_VERSION "1.0"
/** @} */

/** @name Subjects
 * @{ */
#define QEL_NET_PREFIX "qel.v1"
#define QEL_NET_DISCOVER QEL_NET_PREFIX ".discover"
/** the stream of node NODE is QEL_NET_STREAM_PREFIX NODE */
#define QEL_NET_STREAM_PREFIX "QEL_"
/** @} */

/** @name Headers of a message in the stream
 * @{ */
#define QEL_NET_H_MSG_ID "Nats-Msg-Id"         /**< "ACQ:FIRST_FRAME" (blocks), "ACQ:meta", "ACQ:end" */
#define QEL_NET_H_VERSION "Qel-Version"        /**< QEL_NET_VERSION of the sender */
#define QEL_NET_H_KIND "Qel-Kind"              /**< "block", "meta" or "end" */
#define QEL_NET_H_ACQ "Qel-Acq"                /**< acquisition id: unique per node and card */
#define QEL_NET_H_FIRST_FRAME "Qel-First-Frame" /**< time-line index of the block's first frame */
#define QEL_NET_H_FRAMES "Qel-Frames"          /**< frames in the block */
#define QEL_NET_H_CHANNELS "Qel-Channels"      /**< channels per frame */
#define QEL_NET_H_LOST_BEFORE "Qel-Lost-Before" /**< frames missing directly before the block */
#define QEL_NET_H_GAP_CAUSE "Qel-Gap-Cause"    /**< the gap's cause when Lost-Before is not 0 */
#define QEL_NET_H_CLOCK_NS "Qel-Clock-Ns"      /**< node's clock at the first frame, ns since the epoch */
/** @} */

/** @name Kinds of stream message
 * @{ */
#define QEL_NET_KIND_BLOCK "block"
#define QEL_NET_KIND_META "meta"
#define QEL_NET_KIND_END "end"
/** @} */

#endif
