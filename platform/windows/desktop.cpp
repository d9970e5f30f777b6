// desktop (windows): filled by its owner
