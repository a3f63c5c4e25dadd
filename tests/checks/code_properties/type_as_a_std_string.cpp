// The type name made with std::string.
void registerGame(Type* t) { t->registerProperty("del", std::string("TypedObject"), gameDel, setGameDel); }
