var stubParams = {"name":"Product","mui":{"en":{},"jp":{},"de":{}}};
