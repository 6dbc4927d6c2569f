"""Cards of a node on a NATS server through the package: the same calls as a local card, a
follower that reads without control, and the node's reasons in the exceptions."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path
from typing import Iterator

import numpy as np
import pytest

import qel

RIG = Path(os.environ.get("QEL_TEST_BUILD_DIR", "build")) / "test-bin" / "net_rig"

pytestmark = pytest.mark.skipif(not RIG.exists(), reason="the build has no network part")


@pytest.fixture
def network(host, monkeypatch: pytest.MonkeyPatch) -> Iterator[dict]:
    """A private server and node "labpc1" serving the test's host; the operator's settings."""
    rig = subprocess.Popen([str(RIG)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = rig.stdout.readline()
        assert line, "net_rig did not start"
        info = json.loads(line)
        monkeypatch.setenv("QEL_NATS_USER", info["operator"]["user"])
        monkeypatch.setenv("QEL_NATS_PASSWORD_FILE", info["operator"]["password_file"])
        info["uri"] = "nats://" + info["url"][len("nats://"):] + "/labpc1/1"
        yield info
    finally:
        rig.stdin.close()
        try:
            rig.wait(timeout=20)
        except subprocess.TimeoutExpired:
            rig.kill()
            rig.wait(timeout=5)


def test_a_card_of_the_network_reads_like_a_local_one(network: dict) -> None:
    with qel.Card(network["uri"]) as card:
        assert card.number == 1 and card.port == 0x300
        card.ao[0].volts = 2.5
        data = card.ai.read(frames=2000, channels=range(0, 3), rate=10000)
        assert data.shape == (2000, 3)
        assert np.allclose(data[:, 0], 2.5, atol=0.01)
        assert np.allclose(data[:, 2], -7.5, atol=0.01)
        assert card.ao[0].range_mv == (-10000, 10000)
        assert "nats://" in repr(card)


def test_a_second_controller_is_told_who_holds_the_card(network: dict) -> None:
    with qel.Card(network["uri"]):
        with pytest.raises(qel.Error) as e:
            qel.Card(network["uri"])
        assert "card 1 on labpc1 is held by qel client" in str(e.value)


def test_a_viewer_may_follow_but_not_control(network: dict, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("QEL_NATS_USER", network["viewer"]["user"])
    monkeypatch.setenv("QEL_NATS_PASSWORD_FILE", network["viewer"]["password_file"])
    with pytest.raises(qel.Error) as e:
        qel.Card(network["uri"])
    assert "not allowed to control card 1 on labpc1" in str(e.value)
    with pytest.raises(qel.Error) as e:
        qel.Card(network["uri"], follow=True)
    assert "runs no acquisition to follow" in str(e.value)


def test_follow_needs_a_card_of_the_network(host) -> None:
    with pytest.raises(qel.ArgumentError):
        qel.Card(1, follow=True)


def test_nodes_lists_the_node_and_its_cards(network: dict) -> None:
    found = qel.nodes(network["url"], timeout=0.5)
    assert [n["node"] for n in found] == ["labpc1"]
    card = found[0]["cards"][0]
    assert (card["card"], card["port"], card["irq"], card["channels"], card["holder"]) == (1, 0x300, 5, 16, "")


def test_the_panel_offers_the_cards_of_the_nodes(network: dict, monkeypatch: pytest.MonkeyPatch) -> None:
    from qel.panel import default_specs
    monkeypatch.setenv("QEL_NATS_URL", network["url"])
    assert network["url"] + "/labpc1/1" in default_specs()
