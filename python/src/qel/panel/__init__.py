"""qel-panel: a test panel of KQ-7420 cards in the browser.

    qel-panel [--card SPEC]... [--bind ADDR] [--port N] [--open]

prints the page's address with its access token, serves until interrupted.
"""

from __future__ import annotations

import argparse
import asyncio
import ipaddress
import signal
import socket
import ssl
import os
import sys
import webbrowser

DEFAULT_PORT = 8420
EXIT_USAGE = 2


def _loopback(addr: str) -> bool:
    if addr == "localhost":
        return True
    try:
        return ipaddress.ip_address(addr).is_loopback
    except ValueError:
        return False


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="qel-panel", description="A test panel of KQ-7420 cards in the browser.")
    p.add_argument("--card", action="append", default=[], metavar="SPEC",
                   help="a card: N, N@PORT or N@PORT/IRQ (port in hex), or a network URI; repeatable")
    p.add_argument("--bind", default="127.0.0.1", metavar="ADDR", help="address to serve on (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=DEFAULT_PORT, metavar="N",
                   help=f"TCP port (default {DEFAULT_PORT}; 0 picks a free one)")
    p.add_argument("--open", action="store_true", help="open the page in the desktop's browser")
    p.add_argument("--tls-cert", metavar="FILE", help="serve HTTPS with this certificate (PEM)")
    p.add_argument("--tls-key", metavar="FILE", help="the certificate's private key (PEM)")
    p.add_argument("--allow-plaintext", action="store_true",
                   help="serve plain HTTP on a non-loopback address (the token travels in the clear)")
    return p


def default_specs() -> list[str]:
    """Without --card: the cards registered in the system, else card 1 at 0x300; and, when
    QEL_NATS_URL names a server, every card of every node that answers there."""
    import qel
    try:
        found = sorted({n for _t, n in qel.drivers()})
    except qel.Error:
        found = []
    specs = [str(n) for n in found] or ["1@300/0"]
    server = os.environ.get("QEL_NATS_URL", "")
    if server:
        try:
            nodes = qel.nodes(server, timeout=0.5)
        except qel.Error as e:
            print(f"qel-panel: no nodes from {server}: {e}", file=sys.stderr)
            nodes = []
        base = server.rstrip("/")
        for node in nodes:
            for card in node.get("cards", []):
                specs.append(f"{base}/{node.get('node')}/{card.get('card')}")
    return specs


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    if bool(args.tls_cert) != bool(args.tls_key):
        print("qel-panel: --tls-cert and --tls-key go together", file=sys.stderr)
        return EXIT_USAGE
    tls = bool(args.tls_cert)
    if not _loopback(args.bind) and not tls and not args.allow_plaintext:
        print(f"qel-panel: {args.bind} is not a loopback address: give --tls-cert and --tls-key, "
              "or --allow-plaintext", file=sys.stderr)
        return EXIT_USAGE
    try:
        from aiohttp import web
    except ImportError:
        print("qel-panel: needs the Python package aiohttp (Debian: python3-aiohttp)", file=sys.stderr)
        return 1
    from .server import Panel

    context = None
    if tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls_cert, args.tls_key)
    panel = Panel(args.card or default_specs())
    family = socket.AF_INET6 if ":" in args.bind else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind((args.bind, args.port))
    except OSError as e:
        print(f"qel-panel: cannot serve on {args.bind}:{args.port}: {e.strerror}", file=sys.stderr)
        return 1
    port = sock.getsockname()[1]
    host = f"[{args.bind}]" if family == socket.AF_INET6 else args.bind
    url = f"{'https' if tls else 'http'}://{host}:{port}/?token={panel.token}"

    async def serve() -> None:
        runner = web.AppRunner(panel.app(), handle_signals=False, access_log=None)
        await runner.setup()
        site = web.SockSite(runner, sock, ssl_context=context)
        await site.start()
        print(url, flush=True)
        if args.open:
            webbrowser.open(url)
        done = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(sig, done.set)
        await done.wait()
        await runner.cleanup()

    asyncio.run(serve())
    return 0
