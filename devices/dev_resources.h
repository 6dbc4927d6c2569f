/* dev_resources.h - the resource types a card module registers with the command driver's
 * system-wide registry, per card, and how each is shared.
 *
 *   M_RES_CARD_TYPE   the card type (for example M_KQ_CARD_TYPE), size 0, shared
 *   card type itself  the card number, size 0, exclusive
 *   M_RES_PORT_RANGE  the base port, size M_KQ_CARD_PORTS, exclusive
 *   M_RES_IRQ_LINE    the interrupt line, size 0, shared; only for a line above 0
 *
 * The registry refuses an exclusive registration that overlaps one of the same type; that is
 * what keeps two processes from driving one card.  Every resource command's result is the
 * block's cnt word, of which callers look at the sign only (negative: refused). */
#ifndef QEL_DEV_RESOURCES_H
#define QEL_DEV_RESOURCES_H

#define M_RES_CARD_TYPE 0xF701 /* the list of card types present */
#define M_RES_PORT_RANGE 0xF702
#define M_RES_IRQ_LINE 0xF703

#define M_RES_EXCLUSIVE 0
#define M_RES_SHARED 1
#define M_RES_SINGLE 0 /* size of a single value */

#endif
