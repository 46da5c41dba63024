"""Headless Chromium driven over its DevTools protocol, with the standard library only:
a minimal WebSocket client (RFC 6455, text frames) and a few protocol calls that the
browser checks need (navigate, evaluate, keys, screenshots).

One Browser is one Chromium process with its own new profile folder, removed on close.
Not thread-safe: one test thread drives it.
"""
import base64
import http.client
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import urllib.parse

CHROMIUM = os.environ.get("LUMO_CHROMIUM", "/usr/bin/chromium")
START_TIMEOUT = 60


def chromium_available():
    return os.access(CHROMIUM, os.X_OK)


class WebSocket:
    """A client connection that sends and receives whole text messages."""

    def __init__(self, url, timeout=60):
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {parts.path} HTTP/1.1\r\nHost: {parts.netloc}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("DevTools closed the connection during the handshake")
            head += chunk
        head, self.buffer = head.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError("DevTools refused the WebSocket: " + head.decode("latin-1"))

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(max(65536, count - len(self.buffer)))
            if not chunk:
                raise ConnectionError("DevTools closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def _send_frame(self, opcode, payload):
        # Client frames are masked (RFC 6455, 5.3).
        header = bytes([0x80 | opcode])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def send(self, text):
        self._send_frame(0x1, text.encode())

    def receive(self):
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("DevTools closed the WebSocket")
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first & 0x80:
                    return message.decode()

    def close(self):
        self.sock.close()


class Browser:
    def __init__(self, width=1280, height=900, arguments=()):
        """arguments: further Chromium switches."""
        self.profile = tempfile.mkdtemp(prefix="lumo-chromium-")
        self.log_path = os.path.join(self.profile, "chromium.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--disable-extensions", "--mute-audio",
             f"--user-data-dir={self.profile}", f"--window-size={width},{height}",
             "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
             *arguments, "about:blank"],
            stdout=self.log, stderr=subprocess.STDOUT)
        self.next_id = 0
        try:
            self.socket = WebSocket(self._page_socket_url())
        except Exception:
            self.close()
            raise

    def _page_socket_url(self):
        # Chromium writes the port it chose into the profile folder.
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"chromium ended with status {self.process.returncode}: "
                                   + self.log_text())
            if os.path.exists(port_file):
                with open(port_file) as active_port:
                    lines = active_port.read().split()
                if lines:
                    connection = http.client.HTTPConnection("127.0.0.1", int(lines[0]), timeout=30)
                    connection.request("GET", "/json/list")
                    targets = json.loads(connection.getresponse().read())
                    connection.close()
                    pages = [t for t in targets if t.get("type") == "page"]
                    if pages:
                        return pages[0]["webSocketDebuggerUrl"]
            time.sleep(0.1)
        raise RuntimeError("chromium did not open its DevTools port: " + self.log_text())

    def log_text(self):
        self.log.flush()
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")[-4000:]

    def call(self, method, **params):
        """Sends one command and returns its result; events that arrive meanwhile are dropped."""
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.receive())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (promises awaited)."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout=30):
        """Waits until the expression is truthy; gives its last value. A page that is
        navigating away meanwhile (a reload) answers nothing: that counts as not yet."""
        deadline = time.monotonic() + timeout
        value = self.evaluate_while_loading(expression)
        while not value and time.monotonic() < deadline:
            time.sleep(0.05)
            value = self.evaluate_while_loading(expression)
        return value

    def evaluate_while_loading(self, expression):
        try:
            return self.evaluate(expression)
        except RuntimeError as e:
            if "navigated or closed" in str(e) or "Cannot find context" in str(e):
                return None
            raise

    def open(self, url, timeout=30):
        """Navigates and waits until the new document (after any redirect) has loaded."""
        # The old document may still answer for a moment: it carries a mark, the new does not.
        self.evaluate("window.lumoPreviousDocument = true")
        result = self.call("Page.navigate", url=url)
        if "errorText" in result:
            raise RuntimeError(f"{url}: {result['errorText']}")
        if not self.wait_for("!window.lumoPreviousDocument && document.readyState === 'complete'",
                             timeout):
            raise RuntimeError(f"{url} did not load within {timeout} s")

    def press(self, key, code, key_code):
        for kind in ("keyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                      windowsVirtualKeyCode=key_code)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))

    def close(self):
        if getattr(self, "socket", None):
            try:
                self.call("Browser.close")
            except (OSError, ConnectionError, RuntimeError):
                pass
            self.socket.close()
        try:
            self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)
