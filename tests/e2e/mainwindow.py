"""What the end-to-end tests know of the main window: the accessible names of its controls
(the texts of their labels) and their roles. Where a control is, the window itself tells
through AT-SPI, so its form description stays the one source of its geometry."""

URL = "URL:"
FILE_NAME = "Имя файла:"
NEXT_NAME = "Следующее имя:"
CLIPBOARD = "Содержимое буфера обмена:"
LINKS = "Список созданных ссылок"
BATCH_SIZE = "автоматически, по ... ссылок"
GROUP = "Помещать в буфер обмена"  # the group box of the mode and the batch size
AUTOMATIC = "автоматически, по"
MANUAL = "вручную"
COPY = "Копировать"
SAVE = "Список в файл"
DOWNLOAD_MANAGER = "Менеджер загрузок:"
SUMMARY = "Итог"  # the summary under the list
SAVE_DIALOG_TITLE = "Сохранение списка созданных ссылок"

ROLES = {
    URL: "text",
    FILE_NAME: "text",
    NEXT_NAME: "text",
    CLIPBOARD: "text",
    LINKS: "list",
    BATCH_SIZE: "spin button",
    GROUP: "panel",
    AUTOMATIC: "radio button",
    MANUAL: "radio button",
    COPY: "push button",
    SAVE: "push button",
}


def descriptions(program):
    """What each line of the list says of who took its link, in list order."""
    return [line.description for line in program.control(LINKS, role="list").children()]


def summary(program):
    """What the line under the list says of the last press."""
    return program.control(SUMMARY, role="label").description


def labelled(program, label, role):
    """The showing control of this role that the label with this text names. On Linux Qt
    names a drop-down by its current entry, and by its label through the labelled-by
    relation, which a screen reader announces first."""
    import pyatspi  # only once the session's bus is known

    def find():
        for control in program.controls(role=role):
            for relation in control.node.getRelationSet():
                if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and any(
                        relation.getTarget(index).name == label
                        for index in range(relation.getNTargets())):
                    return control
        return None

    from harness import wait_until
    return wait_until(find, f"a {role} labelled {label!r}")


def _extents(node):
    import pyatspi  # only once the session's bus is known

    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def rect(program, name):
    """The control's rectangle (x, y, width, height) in its window's client area."""
    node = program.control(name, role=ROLES[name]).node
    window = node
    while window.parent is not None and window.parent.getRoleName() != "application":
        window = window.parent
    x, y, width, height = _extents(node)
    window_x, window_y, _, _ = _extents(window)
    return x - window_x, y - window_y, width, height


def centre(program, name):
    """Where to click the control: its centre, in its window's client area."""
    x, y, width, height = rect(program, name)
    return x + width // 2, y + height // 2


def screen_centre(control):
    """The centre of a control (or a list item) on the screen, for xdotool's mousemove."""
    x, y, width, height = _extents(control.node)
    return x + width // 2, y + height // 2


def timed_press(program, size, timeout=600):
    """Presses Copy for size links (one by hand, more as a batch) and waits for the press to
    end with them in the list; returns when it was pressed (time.monotonic()) and how many
    seconds it took until Copy was enabled again."""
    import time
    import harness
    copy = program.control(COPY, role="push button")
    links = program.control(LINKS, role="list")
    before = links._fresh().childCount
    harness.press(program.control(AUTOMATIC if size > 1 else MANUAL, role="radio button"))
    harness.set_text(program.control(BATCH_SIZE, role="spin button"), str(size))
    harness.focus(program.control(FILE_NAME, role="text"))
    started = time.monotonic()
    harness.press(copy)
    harness.wait_until(lambda: not copy.enabled or links._fresh().childCount > before,
                       "the press to begin", timeout=60, interval=0.005)
    harness.wait_until(lambda: copy.enabled and links._fresh().childCount == before + size,
                       "the press to end", timeout=timeout, interval=0.005)
    return started, time.monotonic() - started
