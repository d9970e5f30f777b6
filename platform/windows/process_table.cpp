// process_table (windows): filled by its owner
