-- Key/value settings tables. The program creates no table: a database file
-- is made from the schema before the program first opens it.

CREATE TABLE `Settings` (
    `Key`   TEXT NOT NULL PRIMARY KEY,
    `Value` TEXT
);

CREATE TABLE `DatabaseManagerSettings` (
    `Key`   TEXT NOT NULL PRIMARY KEY,
    `Value` TEXT
);
