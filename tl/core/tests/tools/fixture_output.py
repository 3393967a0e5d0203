"""What the tensor library's fixture generators share: the fixture file a
generator writes, or, with --check, compares with the committed one."""
import io
import os
import sys


def beside(generator, name):
    """The file name next to the generator script."""
    return os.path.join(os.path.dirname(os.path.abspath(generator)), name)


class Fixture(io.StringIO):
    """The fixture file at path: written when the block ends or, with
    --check, compared with the committed file (nothing is written)."""

    def __init__(self, path):
        super().__init__()
        self.path = path

    def __exit__(self, *exc):
        text = self.getvalue()
        if "--check" in sys.argv[1:]:
            with open(self.path) as committed:
                if committed.read() != text:
                    sys.exit(self.path + " differs from what the generator writes")
        else:
            with open(self.path, "w") as out:
                out.write(text)
        return super().__exit__(*exc)
