"""Who may use qel-panel: every path and the WebSocket want the token (403 otherwise), the
WebSocket wants the page's own origin, and a non-loopback bind wants TLS or an explicit
--allow-plaintext."""

from __future__ import annotations

import asyncio
import subprocess
import urllib.error
import urllib.request

import aiohttp
import pytest

from panel_support import PANEL, PanelServer, START_TIMEOUT_S


@pytest.fixture
def server(host):
    s = PanelServer(["--card", "1@300/5"])
    yield s
    s.stop()


def status_of(url: str) -> int:
    try:
        with urllib.request.urlopen(url) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


@pytest.mark.parametrize("path", ["/", "/main.js", "/uPlot.esm.js", "/ws", "/recording/x", "/no-such-file"])
@pytest.mark.parametrize("token", [None, "", "wrong"])
def test_a_wrong_or_missing_token_gets_403(server, path, token):
    query = "" if token is None else f"?token={token}"
    assert status_of(f"{server.base}{path}{query}") == 403


@pytest.mark.parametrize("path,expected", [("/", 200), ("/main.js", 200), ("/uPlot.esm.js", 200),
                                           ("/no-such-file", 404), ("/recording/x", 404)])
def test_the_token_opens_the_page_and_its_files(server, path, expected):
    assert status_of(f"{server.base}{path}?token={server.token}") == expected


async def _socket(server: PanelServer, origin: str | None, token: str) -> int | str:
    """The handshake's refusal status, or the first message's type once it is open."""
    headers = {"Origin": origin} if origin else {}
    async with aiohttp.ClientSession() as s:
        try:
            async with s.ws_connect(f"{server.base.replace('http', 'ws')}/ws?token={token}",
                                    headers=headers) as ws:
                return (await ws.receive_json(timeout=START_TIMEOUT_S))["type"]
        except aiohttp.WSServerHandshakeError as e:
            return e.status


def test_the_socket_opens_from_the_panels_own_origin(server):
    assert asyncio.run(_socket(server, server.base, server.token)) == "hello"


@pytest.mark.parametrize("origin", [None, "http://evil.example", "null", "http://127.0.0.1:1",
                                    "https://127.0.0.1"])
def test_a_socket_from_another_origin_is_refused(server, origin):
    assert asyncio.run(_socket(server, origin, server.token)) == 403


def test_a_socket_with_a_wrong_token_is_refused(server):
    assert asyncio.run(_socket(server, server.base, "wrong")) == 403


@pytest.mark.parametrize("options", [["--bind", "0.0.0.0"], ["--bind", "192.0.2.1"],
                                     ["--bind", "0.0.0.0", "--tls-cert", "c.pem"]])
def test_a_non_loopback_bind_needs_tls_or_plaintext_allowed(options):
    r = subprocess.run([PANEL, "--port", "0", *options], capture_output=True, text=True, timeout=START_TIMEOUT_S)
    assert r.returncode == 2 and r.stdout == ""
    assert "--tls-cert" in r.stderr
