// net (linux): filled by its owner
