#!/usr/bin/env python3
"""The host started by socket activation, as a service manager would: it serves on the socket it
was handed (clients reach it with auto-start off), reports readiness, leaves the socket where
the manager put it, and refuses a socket that is not its directory's."""
import os
import socket
import subprocess
import sys
import tempfile

bindir = sys.argv[1]
KERNEL = os.path.join(bindir, "qel-kernel")
BOARDCHECK = os.path.join(bindir, "boardcheck")


def start(work, sock_path, host_dir, notify):
    env = dict(os.environ, NOTIFY_SOCKET=notify)
    env.pop("JOURNAL_STREAM", None)
    return subprocess.Popen(
        ["systemd-socket-activate", "--seqpacket", "-l", sock_path, "-E", "NOTIFY_SOCKET",
         KERNEL, "--dir", host_dir, "--persistent"],
        env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "host.log"), "w"))


def wait_for(path):
    for _ in range(200):
        if os.path.exists(path):
            return
        subprocess.run(["sleep", "0.05"])
    sys.exit(f"{path} never appeared")


def client_env(host_dir):
    return dict(os.environ, QEL_KERNEL_DIR=host_dir, QEL_KERNEL_AUTOSTART="0")


def served(work):
    host_dir = os.path.join(work, "host")
    os.mkdir(host_dir, 0o700)
    sock_path = os.path.join(host_dir, "kernel.sock")
    notify_path = os.path.join(work, "notify")
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(notify_path)
    notify.settimeout(30)
    proc = start(work, sock_path, host_dir, notify_path)
    try:
        wait_for(sock_path)
        inode = os.stat(sock_path).st_ino
        out = subprocess.run([BOARDCHECK], input="300\n5\n", capture_output=True, text=True,
                             env=client_env(host_dir), timeout=60)
        if "KQ7420 Self Test OK" not in out.stdout.splitlines():
            sys.exit(f"boardcheck on the activated host:\n{out.stdout}{out.stderr}")
        msg = notify.recv(4096).decode()
        if "READY=1" not in msg.split("\n"):
            sys.exit(f"no readiness: {msg!r}")
        if os.stat(sock_path).st_ino != inode:
            sys.exit("the host replaced the socket it was handed")
        status = subprocess.run([KERNEL, "status", "--dir", host_dir], capture_output=True,
                                text=True, env=client_env(host_dir), timeout=30)
        if status.returncode != 0:
            sys.exit(f"status on the activated host failed: {status.stderr}")
        proc.terminate()
        rc = proc.wait(timeout=30)
        if rc != 0:
            sys.exit(f"the activated host exited with {rc}")
        if not os.path.exists(sock_path):
            sys.exit("the host removed the socket the manager owns")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def refused_elsewhere(work):
    host_dir = os.path.join(work, "other")
    os.mkdir(host_dir, 0o700)
    sock_path = os.path.join(work, "elsewhere.sock")
    proc = start(work, sock_path, host_dir, os.path.join(work, "nobody"))
    try:
        wait_for(sock_path)
        c = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        c.connect(sock_path)  # the manager starts the host on the first connection
        rc = proc.wait(timeout=30)
        c.close()
        if rc != 1:
            sys.exit(f"a host handed a socket outside its directory exited with {rc}, not 1")
        log = open(os.path.join(work, "host.log")).read()
        if "is not " + os.path.join(host_dir, "kernel.sock") not in log:
            sys.exit(f"the refusal does not say why: {log!r}")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


with tempfile.TemporaryDirectory() as work:
    served(work)
with tempfile.TemporaryDirectory() as work:
    refused_elsewhere(work)
print("socket activation OK")
