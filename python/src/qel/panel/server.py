"""The panel's web server: the page's files, one WebSocket per page (binary min/max columns
out, JSON controls in, JSON status out) and recordings to download, all behind one token."""

from __future__ import annotations

import asyncio
import hmac
import json
import math
import os
import secrets
import shutil
import tempfile
import threading
from dataclasses import replace
from pathlib import Path
from typing import Any, Callable

from aiohttp import WSMsgType, web

import qel

from .columns import View, columns_frame, figures
from .session import Session, log

COOKIE = "qel_panel_token"
FPS_MAX = 60.0
FPS_DEFAULT = 40.0  # above the 30 a page should redraw at, so a late tick costs no redraw
STATUS_S = 0.25
STATIC_TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                ".png": "image/png", ".svg": "image/svg+xml"}


def static_dir() -> Path:
    """The page's files: QEL_PANEL_STATIC, else beside this module (the build tree and the
    installed package both put them there)."""
    env = os.environ.get("QEL_PANEL_STATIC")
    return Path(env) if env else Path(__file__).resolve().parent / "static"


class Panel:
    """The state the pages share: the card SPECs offered, the open sessions and the token."""

    def __init__(self, specs: list[str], token: str | None = None,
                 opener: Callable[..., Any] = qel.Card, static: Path | None = None) -> None:
        self.specs = specs
        self.token = token or secrets.token_urlsafe(24)
        self.opener = opener
        self.static = static or static_dir()
        self.sessions: dict[str, Session] = {}
        self.pages: dict[str, set] = {}
        self.downloads: dict[str, Path] = {}
        self.record_dir = tempfile.mkdtemp(prefix="qel-panel-")
        os.chmod(self.record_dir, 0o700)
        self._frame_cache: dict[tuple, tuple[int, Any]] = {}
        self._compute = threading.Lock()  # pages asking for the same view wait for one result

    # ---- access ----
    def _token_ok(self, request: web.Request) -> bool:
        given = request.query.get("token") or request.cookies.get(COOKIE) or ""
        return hmac.compare_digest(given.encode(), self.token.encode())

    @web.middleware
    async def guard(self, request: web.Request, handler: Callable) -> web.StreamResponse:
        if not self._token_ok(request):
            return web.Response(status=403, text="403: a valid token is needed\n")
        response = await handler(request)
        if request.query.get("token") and isinstance(response, web.Response):
            # Module imports and downloads carry no query: the same token as a same-site cookie.
            response.set_cookie(COOKIE, self.token, httponly=True, samesite="Strict",
                                secure=request.secure, path="/")
        response.headers.setdefault("Cache-Control", "no-store")
        response.headers.setdefault("X-Content-Type-Options", "nosniff")
        return response

    def _origin_ok(self, request: web.Request) -> bool:
        origin = request.headers.get("Origin", "")
        scheme = "https" if request.secure else "http"
        return bool(origin) and hmac.compare_digest(origin, f"{scheme}://{request.host}")

    # ---- files ----
    async def index(self, request: web.Request) -> web.StreamResponse:
        return await self.static_file(request, "index.html")

    async def static_file(self, request: web.Request, name: str | None = None) -> web.StreamResponse:
        name = name or request.match_info["name"]
        root = self.static.resolve()
        path = (root / name).resolve()
        if root not in path.parents or not path.is_file() or path.suffix not in STATIC_TYPES:
            raise web.HTTPNotFound()
        return web.Response(body=path.read_bytes(), content_type=STATIC_TYPES[path.suffix],
                            charset="utf-8" if path.suffix != ".png" else None)

    async def download(self, request: web.Request) -> web.StreamResponse:
        path = self.downloads.get(request.match_info["id"])
        if path is None or not path.is_file():
            raise web.HTTPNotFound()
        return web.Response(body=path.read_bytes(), content_type="application/x-hdf5",
                            headers={"Content-Disposition": f'attachment; filename="{path.name}"'})

    # ---- sessions ----
    def _session(self, spec: str) -> Session:
        if spec not in self.sessions:
            self.sessions[spec] = Session(spec, self.opener)
            self.pages[spec] = set()
        return self.sessions[spec]

    async def _leave(self, ws: web.WebSocketResponse, spec: str | None) -> None:
        if spec is None:
            return
        pages = self.pages.get(spec, set())
        pages.discard(ws)
        if not pages and spec in self.sessions:
            # The last page has gone: the card closes, as any program's close leaves it.
            session = self.sessions.pop(spec)
            self.pages.pop(spec, None)
            await asyncio.get_running_loop().run_in_executor(None, session.close)

    def _frame(self, session: Session, view: View) -> bytes | None:
        ring = session.ring
        if ring is None or not session.meta:
            return None
        key = (id(session), session.generation, view)
        with self._compute:
            hit = self._frame_cache.get(key)
            if hit and hit[0] == ring.end:
                return hit[1]
            end = ring.end
            data = columns_frame(ring, view, float(session.meta["rate_hz"]), session.settings["first"],
                                 session.lost, session.running)
            if len(self._frame_cache) > 256:
                self._frame_cache.clear()
            self._frame_cache[key] = (end, data)
        return data

    # ---- the WebSocket ----
    async def websocket(self, request: web.Request) -> web.StreamResponse:
        if not self._origin_ok(request):
            return web.Response(status=403, text="403: this origin may not open the panel's socket\n")
        ws = web.WebSocketResponse(heartbeat=20, max_msg_size=1 << 16)
        await ws.prepare(request)
        page: dict[str, Any] = dict(spec=None, view=View(), fps=FPS_DEFAULT)
        who = request.remote or "?"
        await ws.send_json(dict(type="hello", cards=self.specs))
        sender = asyncio.create_task(self._send_loop(ws, page))
        try:
            async for msg in ws:
                if msg.type != WSMsgType.TEXT:
                    continue
                try:
                    reply = await self._control(ws, page, json.loads(msg.data), who)
                except (qel.Error, ValueError, TypeError, KeyError, RuntimeError) as e:
                    reply = dict(type="error", reason=str(e))
                if reply:
                    await ws.send_json(reply)
        finally:
            sender.cancel()
            await self._leave(ws, page["spec"])
        return ws

    async def _control(self, ws: web.WebSocketResponse, page: dict, m: dict, who: str) -> dict | None:
        op = m.get("op")
        if op == "pick":
            spec = self.specs[int(m["card"])]
            if page["spec"] != spec:
                await self._leave(ws, page["spec"])
                page["spec"] = spec
                self._session(spec)
                self.pages[spec].add(ws)
            await asyncio.wrap_future(self._session(spec).call(self._session(spec).open))
            return None
        if op == "view":
            v = m.get("view", {})
            fields = {k: v[k] for k in View.__dataclass_fields__ if k in v}
            view = replace(page["view"], **fields)
            if view.mode not in ("roll", "trigger") or view.slope not in ("rising", "falling"):
                raise ValueError(f"view {v}: mode roll|trigger, slope rising|falling")
            numbers = (float(view.window_s), float(view.level), float(view.pre))
            if not all(math.isfinite(x) for x in numbers) or numbers[0] <= 0:
                raise ValueError(f"view {v}: the window is a positive number of seconds")
            page["view"] = replace(view, window_s=numbers[0], columns=int(view.columns),
                                   trigger_channel=int(view.trigger_channel), level=numbers[1],
                                   pre=min(1.0, max(0.0, numbers[2])))
            page["fps"] = min(FPS_MAX, max(1.0, float(m.get("fps", page["fps"]))))
            return None
        s = self.sessions.get(page["spec"]) if page["spec"] else None
        if s is None:
            raise ValueError("pick a card first")
        if op == "start":
            await asyncio.wrap_future(s.call(lambda: s.start(int(m["first"]), int(m["last"]),
                                                             int(m.get("gain", 1)), float(m["rate"]))))
        elif op == "stop":
            await asyncio.wrap_future(s.call(s.stop))
        elif op == "ao":
            index = int(m["index"])
            if index not in (0, 1):
                raise ValueError(f"output {index + 1}: the card has outputs 1 and 2")
            volts = m.get("volts")
            code = m.get("code")
            await asyncio.wrap_future(s.call(lambda: s.set_output(
                index, None if volts is None else float(volts), None if code is None else int(code), who)))
        elif op == "irq":
            await asyncio.wrap_future(s.call(lambda: s.set_interrupt(bool(m["enable"]))))
        elif op == "record":
            if m.get("action") == "start":
                await asyncio.wrap_future(s.call(s.record_start))
            else:
                path = await asyncio.wrap_future(s.call(lambda: s.record_stop(self.record_dir)))
                if path is None:
                    raise RuntimeError("nothing was recorded")
                ident = secrets.token_urlsafe(12)
                self.downloads[ident] = Path(path)
                log(f"recording {Path(path).name} by {who}")
                return dict(type="recording", url=f"/recording/{ident}", name=Path(path).name)
        else:
            raise ValueError(f"unknown control {op!r}")
        return None

    async def _send_loop(self, ws: web.WebSocketResponse, page: dict) -> None:
        loop = asyncio.get_running_loop()
        next_status = 0.0
        tick = loop.time()
        try:
            while not ws.closed:
                s = self.sessions.get(page["spec"]) if page["spec"] else None
                t = loop.time()
                if s is not None:
                    # NumPy works outside the loop, which keeps serving the other pages.
                    frame = await loop.run_in_executor(None, self._frame, s, page["view"])
                    if frame is not None:
                        await ws.send_bytes(frame)
                    if t >= next_status:
                        next_status = t + STATUS_S
                        st = s.status()
                        if s.ring is not None and s.meta:
                            st["figures"] = await loop.run_in_executor(None, self._figures, s, page["view"].window_s)
                        await ws.send_json(dict(type="status", **st))
                # A steady rate: the work of this tick comes out of its own period.
                tick = max(tick + 1.0 / page["fps"], loop.time() - 1.0)
                await asyncio.sleep(max(0.0, tick - loop.time()))
        except (ConnectionResetError, RuntimeError):
            pass  # the page has gone; its handler cleans up

    def _figures(self, s: Session, window_s: float) -> list[dict]:
        key = ("figures", id(s), s.generation, window_s)
        assert s.ring is not None
        with self._compute:
            hit = self._frame_cache.get(key)
            if hit and hit[0] == s.ring.end:
                return hit[1]
            end = s.ring.end
            out = figures(s.ring, window_s, float(s.meta["rate_hz"]))
            self._frame_cache[key] = (end, out)
        return out

    # ---- the application ----
    def app(self) -> web.Application:
        app = web.Application(middlewares=[self.guard])
        app.router.add_get("/", self.index)
        app.router.add_get("/ws", self.websocket)
        app.router.add_get("/recording/{id}", self.download)
        app.router.add_get("/{name:[A-Za-z0-9_.-]+}", self.static_file)
        app.on_shutdown.append(self._shutdown)
        return app

    async def _shutdown(self, _app: web.Application) -> None:
        loop = asyncio.get_running_loop()
        for spec in list(self.sessions):
            await loop.run_in_executor(None, self.sessions.pop(spec).close)
        shutil.rmtree(self.record_dir, ignore_errors=True)
