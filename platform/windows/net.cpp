// net (windows): filled by its owner
