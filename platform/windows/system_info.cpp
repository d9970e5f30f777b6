// system_info (windows): filled by its owner
