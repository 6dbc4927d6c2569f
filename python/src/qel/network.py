"""The nodes of a NATS server that serve cards (see docs/network.md)."""

from __future__ import annotations

import json
import math

from . import _qel
from ._errors import Error


def nodes(server: str | None = None, timeout: float = 1.0) -> list[dict]:
    """Every node that answers on the server within ``timeout`` seconds, as its info: ``node``,
    ``kit_version`` and ``cards`` (each with ``card``, ``port``, ``irq``, ``channels`` and
    ``holder``). ``server`` defaults to ``QEL_NATS_URL``; credentials come from
    ``QEL_NATS_CREDS`` or ``QEL_NATS_USER`` and ``QEL_NATS_PASSWORD_FILE``."""
    if not hasattr(_qel, "nodes"):
        raise Error(-12, _qel.status_text(-12), "this build of the kit has no network part")
    found = []
    for text in _qel.nodes(server or "", max(1, int(math.ceil(timeout * 1000)))):
        try:
            found.append(json.loads(text))
        except ValueError:
            continue  # not a node of the kit
    return found
