// session (windows): filled by its owner
