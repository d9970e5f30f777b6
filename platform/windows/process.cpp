// process (windows): filled by its owner
