"""What the end-to-end tests know of the main window: the accessible names of its controls
(the texts of their labels) and where to click them (client-area pixels, from its layout)."""

URL = "URL:"
FILE_NAME = "Имя файла:"
NEXT_NAME = "Следующее имя:"
CLIPBOARD = "Содержимое буфера обмена:"
LINKS = "Список созданных ссылок"
BATCH_SIZE = "автоматически, по ... ссылок"
AUTOMATIC = "автоматически, по"
MANUAL = "вручную"
COPY = "Копировать"
SAVE = "Список в файл"
SAVE_DIALOG_TITLE = "Сохранение списка созданных ссылок"

# The group box sits at (8, 104); a radio button's circle is at its left.
URL_AT = (48 + 150, 8 + 10)
AUTOMATIC_AT = (8 + 8 + 6, 104 + 24 + 8)
MANUAL_AT = (8 + 8 + 6, 104 + 48 + 8)
BATCH_SIZE_AT = (8 + 128 + 15, 104 + 21 + 11)
COPY_AT = (260 + 48, 113 + 12)
SAVE_AT = (260 + 48, 152 + 12)
