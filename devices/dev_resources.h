/** @file dev_resources.h
 * @brief The resource types a card module registers with the command driver's system-wide
 * registry, per card, and how each is shared.
 *
 * | type             | data                | size           | share     |
 * |------------------|---------------------|----------------|-----------|
 * | M_RES_CARD_TYPE  | the card type (for example M_KQ_CARD_TYPE) | 0 | shared |
 * | the card type itself | the card number | 0              | exclusive |
 * | M_RES_PORT_RANGE | the base port       | M_KQ_CARD_PORTS | exclusive |
 * | M_RES_IRQ_LINE   | the interrupt line, only for a line above 0 | 0 | shared |
 *
 * The registry refuses an exclusive registration that overlaps one of the same type; that is
 * what keeps two processes from driving one card.  Every resource command's result is the
 * block's cnt word, of which callers look at the sign only (negative: refused).  The driver
 * listing reads the card types present from M_RES_CARD_TYPE, then each type's card numbers. */
#ifndef QEL_DEV_RESOURCES_H
#define QEL_DEV_RESOURCES_H

/** @name Resource types
 * The `type` word of a resource block (ComdNtdResourceCtb, ComdVxdResourceCtb).
 * @{ */
/** The card types present: data a card type, one shared registration per card. */
#define M_RES_CARD_TYPE 0xF701
/** A card's I/O ports: data the base port, size the number of ports. */
#define M_RES_PORT_RANGE 0xF702
/** A card's interrupt line: data the line number. */
#define M_RES_IRQ_LINE 0xF703
/** @} */

/** @name Sharing and extent
 * The `share` and `size` words of a registration.
 * @{ */
/** share: refused when it overlaps any registration of the same type. */
#define M_RES_EXCLUSIVE 0
/** share: coexists with other shared registrations of the same resource. */
#define M_RES_SHARED 1
/** size of a single value (a card type, a card number, a line). */
#define M_RES_SINGLE 0
/** @} */

#endif
