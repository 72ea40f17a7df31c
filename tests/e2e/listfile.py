"""The list file as the program saves it, for the tests that save the list."""


def list_file_bytes(links):
    """The bytes the program saves for a list of links: Windows-1251, CR LF after each."""
    return b"".join(link.encode("cp1251") + b"\r\n" for link in links)
