// shell_folders (windows): filled by its owner
