// desktop (linux): filled by its owner
