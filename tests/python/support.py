"""What the pytest files share."""


class Recorder:
    """A stream that records every call made on it: `calls` in order, `texts` the written texts."""

    def __init__(self):
        self.calls = []

    def write(self, text):
        self.calls.append(("write", text))
        return len(text)

    def flush(self):
        self.calls.append(("flush",))

    @property
    def texts(self):
        return [call[1] for call in self.calls if call[0] == "write"]
