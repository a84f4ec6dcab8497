"""An independent WebSocket client for the bridge: authenticates, pings,
sends one update and pings again, printing every reply on its own line."""

import asyncio
import json
import sys

import websockets


async def session(port: int, token: str) -> None:
    async with websockets.connect(
        f"ws://127.0.0.1:{port}/socket",
        origin="chrome-extension://abcdefghijklmnopabcdefghijklmnop",
        open_timeout=10,
        close_timeout=2,
        ping_interval=None,
    ) as ws:
        await ws.send(json.dumps({"token": token}))
        print(await asyncio.wait_for(ws.recv(), 10), flush=True)
        await ws.send(json.dumps({"type": "ping"}))
        print(await asyncio.wait_for(ws.recv(), 10), flush=True)
        await ws.send(json.dumps({"type": "update", "payload": {
            "host": "music.yandex.ru", "title": "Трек", "artist": "Группа",
            "durationMs": 180000, "positionMs": 42000.7, "playing": True,
            "trackUrl": "https://music.yandex.ru/album/1/track/2"}}))
        # A protocol-level ping: its pong comes back from the library itself.
        pong = await ws.ping()
        await asyncio.wait_for(pong, 10)
        print("pong frame", flush=True)


def main() -> None:
    port, token = int(sys.argv[1]), sys.argv[2]
    asyncio.run(asyncio.wait_for(session(port, token), 30))


if __name__ == "__main__":
    main()
